# A server is imported by its id. user_data, networks and security_groups are not reported by
# the platform and stay unset after an import.
terraform import ze5_server.app 5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9
