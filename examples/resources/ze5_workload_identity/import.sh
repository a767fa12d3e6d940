# A workload identity configuration is imported by its id; the import fails when the platform
# does not know it.
terraform import ze5_workload_identity.apps wi-9e7d31
