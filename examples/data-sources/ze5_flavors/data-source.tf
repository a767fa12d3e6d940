data "ze5_flavors" "small" {
  name = "m1.small"
}

# The first match, for ze5_server.flavor_id.
output "small_flavor_id" {
  value = data.ze5_flavors.small.flavors[0].id
}
