# The tenant's one NAT gateway; nothing is configurable.
resource "ze5_nat_gateway" "egress" {}

output "nat_status" {
  value = ze5_nat_gateway.egress.status
}
