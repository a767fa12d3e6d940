# A zone of the project; the platform supplies the SOA contact and the default ttl when unset.
resource "ze5_dns_zone" "main" {
  name        = "example.com"
  description = "Public zone of the shop"
}

# A zone with its own contact and record ttl, taken at creation.
resource "ze5_dns_zone" "internal" {
  name  = "internal.example.com."
  email = "ops@example.com"
  ttl   = 300
}
