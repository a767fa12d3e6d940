# A bucket is imported by its name. Every argument is read back, versioning as the platform
# reports it, so a configuration that matches the bucket plans no change; another versioning
# plans an in-place update.
terraform import ze5_bucket.artefacts build-artefacts
