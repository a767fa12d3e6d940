# A server on one network, reachable over SSH with a registered keypair. Changing name,
# flavor_id or tags updates it in place; any other change replaces it.
data "ze5_images" "ubuntu" {
  name = "ubuntu-24.04"
}

data "ze5_flavors" "small" {
  name = "m1.small"
}

resource "ze5_keypair" "deploy" {
  name       = "deploy"
  public_key = file("~/.ssh/ze5.pub")
}

resource "ze5_network" "app" {
  name = "app"
  cidr = "10.0.1.0/24"
}

# SSH from the office. The group's rules replace the service's default egress rules, so egress
# is declared too.
resource "ze5_security_group" "ssh" {
  name = "ssh"
  rules = [
    { direction = "ingress", protocol = "tcp", port_range_min = 22, port_range_max = 22, remote_ip_prefix = "203.0.113.0/24" },
    { direction = "egress" },
  ]
}

resource "ze5_server" "app" {
  name            = "app"
  image_id        = data.ze5_images.ubuntu.images[0].id
  flavor_id       = data.ze5_flavors.small.flavors[0].id
  key_pair        = ze5_keypair.deploy.name
  networks        = [ze5_network.app.id]
  security_groups = [ze5_security_group.ssh.name]
  tags            = ["app", "prod"]
}
