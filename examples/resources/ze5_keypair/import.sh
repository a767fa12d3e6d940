# A keypair is imported by its name. public_key, fingerprint and type are read back, so the
# configuration that registered the key plans no change; were the platform's answer to leave the
# key out, public_key would stay null and the configured key would plan a replacement.
terraform import ze5_keypair.deploy deploy
