# A keypair is imported by its name.
terraform import ze5_keypair.deploy deploy
