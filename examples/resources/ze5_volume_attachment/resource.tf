# Attach a data volume to an existing server; the service picks the device when none is given.
data "ze5_server" "app" {
  name = "app"
}

resource "ze5_volume" "data" {
  name    = "data"
  size_gb = 20
}

resource "ze5_volume_attachment" "data" {
  server_id = data.ze5_server.app.id
  volume_id = ze5_volume.data.id
}
