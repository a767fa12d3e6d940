# A database is imported by "<engine>/<name>". The refresh after the import reads size,
# replicas, version, backup and the credentials from the platform, so a configuration that
# matches the instance plans no change (see below for a backup that is switched off).
terraform import ze5_database.app postgres/app
