data "ze5_images" "ubuntu" {
  name = "ubuntu-24.04"
}

# The first match, for ze5_server.image_id.
output "ubuntu_image_id" {
  value = data.ze5_images.ubuntu.images[0].id
}
