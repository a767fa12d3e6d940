# A zone is imported by its id. Its name comes back in the platform's form (with the trailing
# dot): write it so in the configuration, or the next plan replaces the zone.
terraform import ze5_dns_zone.main 6f0e2c1a-3b4d-4e5f-9a8b-7c6d5e4f3a2b
