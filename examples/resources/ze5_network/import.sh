# A network is imported by its Neutron id; the imported state has no cidr.
terraform import ze5_network.app 3f1c2a9e-7b4d-4c1e-9a55-0d2f6b8e1a77
