# A webhook is imported by its id; the signing secret is not restored (it is shown only at create).
terraform import ze5_webhook.alerts wh-1a2b3c
