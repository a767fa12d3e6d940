# A public address for an existing server, from the default external network ("public-network").
data "ze5_server" "web" {
  name = "web-1"
}

resource "ze5_floating_ip" "web" {
  server_id = data.ze5_server.web.id
}

# An address from a named pool, put on a port directly: here the VIP port of a load balancer
# that does not publish itself (its internet_facing stays false).
resource "ze5_network" "app" {
  name = "app"
  cidr = "10.0.1.0/24"
}

resource "ze5_loadbalancer" "api" {
  name          = "api"
  vip_subnet_id = ze5_network.app.subnet_ids[0]
  listeners     = [{ port = 443 }]
}

resource "ze5_floating_ip" "vip" {
  pool    = "public"
  port_id = ze5_loadbalancer.api.vip_port_id
}
