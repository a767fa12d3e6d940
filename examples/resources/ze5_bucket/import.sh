# A bucket is imported by its name. The refresh after the import reads its usage figures and
# its versioning status.
terraform import ze5_bucket.artefacts build-artefacts
