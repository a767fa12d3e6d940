# A database is imported by "<engine>/<name>". The refresh after the import reads size,
# replicas, version, backup and the credentials from the platform, so a configuration that
# matches the instance plans no change. A backup that is switched off reads null: a backup
# block with enabled = false then plans an in-place update that only records it.
terraform import ze5_database.app postgres/app
