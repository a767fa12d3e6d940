# A record set is imported by its zone id and its record-set id, joined by "/". Its name, type
# and values come back in the platform's form (fully qualified name, values in the platform's
# order): write them so in the configuration, or the next plan changes or replaces the record set.
terraform import ze5_dns_record.www 6f0e2c1a-3b4d-4e5f-9a8b-7c6d5e4f3a2b/0d9c8b7a-6f5e-4d3c-2b1a-0f9e8d7c6b5a
