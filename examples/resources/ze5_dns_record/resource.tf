resource "ze5_dns_zone" "main" {
  name = "example.com"
}

# The addresses of www.example.com; a short name is qualified against the zone.
resource "ze5_dns_record" "www" {
  zone_id = ze5_dns_zone.main.id
  name    = "www"
  type    = "A"
  records = ["192.0.2.10", "192.0.2.11"]
  ttl     = 300
}

# Mail for the zone apex.
resource "ze5_dns_record" "mx" {
  zone_id     = ze5_dns_zone.main.id
  name        = "@"
  type        = "MX"
  records     = ["10 mail.example.com."]
  description = "Primary mail exchanger"
}
