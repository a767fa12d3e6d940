# A database password kept in the platform's secrets manager. Changing the payload rotates the
# secret: a new secret (new id and secret_ref) replaces the old one.
variable "db_password" {
  type      = string
  sensitive = true
}

resource "ze5_secret" "db_password" {
  name    = "db-password"
  payload = var.db_password
}

output "db_password_ref" {
  value = ze5_secret.db_password.secret_ref
}
