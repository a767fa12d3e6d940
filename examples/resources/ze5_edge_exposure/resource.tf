# A public HTTPS hostname (web.<tenant>.edge...) in front of a server's floating address.
data "ze5_server" "web" {
  name = "web-1"
}

resource "ze5_floating_ip" "web" {
  server_id = data.ze5_server.web.id
}

resource "ze5_edge_exposure" "web" {
  name        = "web"
  target_ip   = ze5_floating_ip.web.address
  target_port = 8443

  # Optional: a domain you own, claimed in the same request. The edge serves it once a
  # ze5_edge_domain_verification has proved the claim (see that resource's example).
  custom_domain = "shop.example.com"
}

output "public_hostname" {
  value = ze5_edge_exposure.web.hostname
}
