# A snapshot is imported by its id.
terraform import ze5_volume_snapshot.nightly 7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d
