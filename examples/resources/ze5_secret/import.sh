# A secret is imported by its id (the last path element of its secret_ref). name and
# content_type are read back; the payload is not, so the next plan with a configured payload
# replaces the secret.
terraform import ze5_secret.db_password 5f1c2d3e-8a9b-4c0d-9e1f-2a3b4c5d6e7f
