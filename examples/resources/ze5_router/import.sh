# A router is imported by its Neutron id. Its gateway is read back into external_network as the
# network's id (null without a gateway), so a generated configuration keeps the gateway; a
# configuration that names the same network by name plans an in-place update that sets the same
# gateway, and one without external_network plans nothing for the gateway and keeps it; use
# external_network = "" to remove it.
terraform import ze5_router.edge 8d0e4b6a-2c1f-4f3b-9e7d-5a6c1b2d3e4f
