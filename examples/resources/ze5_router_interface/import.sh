# A router interface is imported as <router_id>/<subnet_id>; the read finds its port. Both
# arguments come from the identifier, so the next plan shows no change.
terraform import ze5_router_interface.app 8d0e4b6a-2c1f-4f3b-9e7d-5a6c1b2d3e4f/1b9c7e2d-4a3f-4e6b-8c5d-2f1a0e9d8c7b
