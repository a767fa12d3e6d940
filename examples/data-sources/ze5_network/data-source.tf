# Exactly one of id / name.
data "ze5_network" "private" {
  name = "private"
}

output "private_subnets" {
  value = data.ze5_network.private.subnet_ids
}
