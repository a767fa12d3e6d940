# A server on one network, reachable with a registered keypair. Changing name, flavor_id or
# tags updates it in place; any other change replaces it.
data "ze5_images" "ubuntu" {
  name = "ubuntu-24.04"
}

data "ze5_flavors" "small" {
  name = "m1.small"
}

resource "ze5_server" "app" {
  name            = "app"
  image_id        = data.ze5_images.ubuntu.images[0].id
  flavor_id       = data.ze5_flavors.small.flavors[0].id
  key_pair        = ze5_keypair.deploy.name
  networks        = [ze5_network.app.id]
  security_groups = [ze5_security_group.web.name]
  tags            = ["app", "prod"]
}
