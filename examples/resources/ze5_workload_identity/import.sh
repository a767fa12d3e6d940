# A workload identity configuration is imported by its id; the import fetches every attribute
# and fails when the platform does not know it, so the next plan shows no change.
terraform import ze5_workload_identity.apps wi-9e7d31
