# A security group is imported by its Neutron id, with every rule it holds: name, description
# and rules are read back. A configuration that lists other rules plans an in-place update that
# leaves the group with exactly the configured ones.
terraform import ze5_security_group.web 6a0e3c1d-2f4b-4b8e-9c7a-5d1e8f2a9b30
