# A bucket for build artefacts that keeps earlier versions of each object. Setting versioning
# to "suspended" later stops keeping new versions and leaves the stored ones in place.
resource "ze5_bucket" "artefacts" {
  name       = "build-artefacts"
  versioning = "enabled"
}

output "artefacts_size_bytes" {
  value = ze5_bucket.artefacts.size_bytes
}
