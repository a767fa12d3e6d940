# A snapshot of a data volume. force allows it while the volume is attached to a server (in
# use), so quiesce the workload first.
resource "ze5_volume" "data" {
  name    = "data"
  size_gb = 20
}

resource "ze5_volume_snapshot" "nightly" {
  volume_id = ze5_volume.data.id
  name      = "data-nightly"
  force     = true
}
