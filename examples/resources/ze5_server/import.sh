# A server is imported by its id. user_data, networks and security_groups are not reported by
# the platform and stay null after an import: a configuration that sets any of them plans a
# replacement, so leave them out of the configuration of an imported server.
terraform import ze5_server.app 5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9
