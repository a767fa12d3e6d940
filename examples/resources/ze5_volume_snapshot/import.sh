# A snapshot is imported by its id. The service does not report force, which reads false after
# the import: a configuration with force = true plans a replacement (a new snapshot), so leave
# force out of the configuration of an imported snapshot. Every other argument is read back.
terraform import ze5_volume_snapshot.nightly 7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d
