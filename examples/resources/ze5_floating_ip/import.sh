# A floating IP is imported by its Neutron id; the server comes from its port's device, and
# pool holds the external network's id (a configuration that names the pool by name then plans
# a replacement: write the id, or leave pool unset). server_id and port_id are read back, and a
# configuration that sets both (as a generated one does) keeps the address on that port.
terraform import ze5_floating_ip.web 2a7c9e1f-5b3d-4c6e-8f0a-1b2c3d4e5f6a
