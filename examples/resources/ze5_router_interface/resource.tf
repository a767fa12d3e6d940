# Plug the network's inline subnet into the router.
resource "ze5_network" "app" {
  name = "app"
  cidr = "10.0.1.0/24"
}

resource "ze5_router" "edge" {
  name             = "edge"
  external_network = "public"
}

resource "ze5_router_interface" "app" {
  router_id = ze5_router.edge.id
  subnet_id = ze5_network.app.subnet_ids[0]
}
