# A webhook is imported by its id; the signing secret is not restored (it is shown only at
# create) and stays null. url, topics (in the platform's order) and enabled are read back: a
# configuration that lists the same topics in another order plans a replacement.
terraform import ze5_webhook.alerts wh-1a2b3c
