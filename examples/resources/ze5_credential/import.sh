# A credential is imported by its id. The platform never reveals the secret again, so an
# imported credential has no client_secret (nor client_id) in state.
terraform import ze5_credential.ci 3f2a9c1e-7b4d-4e8f-a1c2-9d8e7f6a5b4c
