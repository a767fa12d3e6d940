# A web tier that admits HTTPS from anywhere and SSH from the office, and a database tier that
# admits only members of the web tier. Rules not listed here (the service's default egress
# rules among them) are removed, so egress is declared too.
resource "ze5_security_group" "web" {
  name        = "web"
  description = "front end"
  rules = [
    { direction = "ingress", protocol = "tcp", port_range_min = 443, port_range_max = 443, remote_ip_prefix = "0.0.0.0/0" },
    { direction = "ingress", protocol = "tcp", port_range_min = 22, port_range_max = 22, remote_ip_prefix = "203.0.113.0/24", description = "office" },
    { direction = "egress" },
    { direction = "egress", ethertype = "IPv6" },
  ]
}

resource "ze5_security_group" "db" {
  name = "db"
  rules = [
    { direction = "ingress", protocol = "tcp", port_range_min = 5432, port_range_max = 5432, remote_group_id = ze5_security_group.web.id },
  ]
}
