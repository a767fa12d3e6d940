# A PostgreSQL instance with continuous backup, kept for 14 days. Growing size_gb or changing
# replicas resizes it in place; a different engine, name, version or backup replaces it, and
# with it its data.
resource "ze5_database" "app" {
  engine   = "postgres"
  name     = "app"
  size_gb  = 20
  replicas = 2

  backup = {
    enabled        = true
    retention_days = 14
  }
}

# The connection details are sensitive; pass them on without printing them.
output "app_database_uri" {
  value     = ze5_database.app.credentials.uri
  sensitive = true
}
