# A NAT gateway is imported by its id; the import fails when the platform does not know it.
# Nothing is configurable, so the next plan shows no change.
terraform import ze5_nat_gateway.egress 7d1c2a4e-0b5f-4c1e-9a51-2f6f0c3d8e11
