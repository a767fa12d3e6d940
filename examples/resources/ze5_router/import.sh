# A router is imported by its Neutron id. external_network is never read back and stays null
# (external_network_id shows the gateway's network): a configuration that sets it plans an
# in-place update that sets the gateway again.
terraform import ze5_router.edge 8d0e4b6a-2c1f-4f3b-9e7d-5a6c1b2d3e4f
