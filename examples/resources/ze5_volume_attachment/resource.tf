# Attach the data volume to a server; the service picks the device when none is given.
resource "ze5_volume_attachment" "data" {
  server_id = ze5_server.app.id
  volume_id = ze5_volume.data.id
}
