# A public address for a server, from the default external network ("public-network").
resource "ze5_floating_ip" "web" {
  server_id = ze5_server.web.id
}

# An address from a named pool, put on a port directly (for example a load balancer's VIP port).
resource "ze5_floating_ip" "vip" {
  pool    = "public"
  port_id = "4f1c2a9e-7b3d-4e5f-8a6b-0c1d2e3f4a5b"
}
