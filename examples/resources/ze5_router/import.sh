# A router is imported by its Neutron id; the imported state has no external_network.
terraform import ze5_router.edge 8d0e4b6a-2c1f-4f3b-9e7d-5a6c1b2d3e4f
