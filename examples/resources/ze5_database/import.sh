# A database is imported by "<engine>/<name>". The refresh after the import reads size,
# replicas, version, backup and the credentials from the platform.
terraform import ze5_database.app postgres/app
