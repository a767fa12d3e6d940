# A network is imported by its Neutron id. cidr is never read back and stays null: a
# configuration that sets it plans a replacement (a new network with a new subnet), so leave
# cidr out of the configuration of an imported network.
terraform import ze5_network.app 3f1c2a9e-7b4d-4c1e-9a55-0d2f6b8e1a77
