data "ze5_dns_zone" "main" {
  name = "example.com." # with or without the trailing dot
}

# What to publish at the registrar, and whether it has been.
output "nameservers" {
  value = data.ze5_dns_zone.main.nameservers
}

output "delegation_status" {
  value = data.ze5_dns_zone.main.delegation_status
}
