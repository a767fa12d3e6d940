# A router with its gateway on the external network "public" (outbound SNAT for attached subnets).
resource "ze5_router" "edge" {
  name             = "edge"
  external_network = "public"
}
