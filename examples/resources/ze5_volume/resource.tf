# A 20 GiB data volume of the cloud's default type. Raise size_gb later to grow it in place.
resource "ze5_volume" "data" {
  name        = "data"
  description = "application data"
  size_gb     = 20
}
