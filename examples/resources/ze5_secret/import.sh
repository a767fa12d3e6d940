# A secret is imported by its id (the last path element of its secret_ref). The payload is not
# read back, so the next plan with a configured payload replaces the secret.
terraform import ze5_secret.db_password 5f1c2d3e-8a9b-4c0d-9e1f-2a3b4c5d6e7f
