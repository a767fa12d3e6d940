# A tenant network with one inline IPv4 subnet (named "app-subnet"), owned by this resource.
resource "ze5_network" "app" {
  name = "app"
  cidr = "10.0.1.0/24"
}
