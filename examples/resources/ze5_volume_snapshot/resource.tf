# Snapshot an attached volume; force allows it while the volume is in use, so quiesce the
# workload first.
resource "ze5_volume_snapshot" "nightly" {
  volume_id = ze5_volume.data.id
  name      = "data-nightly"
  force     = true
}
