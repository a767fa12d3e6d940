# A credential is imported by its id. The platform never reveals the secret again and does not
# report the validity asked for at create: client_id, client_secret and expires_in_days stay
# null. A configuration that sets expires_in_days then plans a replacement (a new credential
# with a new secret); leave it out. label, tier and kind are read back.
terraform import ze5_credential.ci 3f2a9c1e-7b4d-4e8f-a1c2-9d8e7f6a5b4c
