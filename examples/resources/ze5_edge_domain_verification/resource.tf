# The whole chain for a custom domain: claim it on the exposure, publish the challenge TXT
# record, prove the claim, then point the domain at the edge.
data "ze5_server" "web" {
  name = "web-1"
}

resource "ze5_floating_ip" "web" {
  server_id = data.ze5_server.web.id
}

resource "ze5_edge_exposure" "web" {
  name          = "web"
  target_ip     = ze5_floating_ip.web.address
  target_port   = 8443
  custom_domain = "shop.example.com"
}

resource "ze5_dns_zone" "main" {
  name = "example.com."
}

# The challenge record: the name and value the platform gave with the claim.
resource "ze5_dns_record" "challenge" {
  zone_id = ze5_dns_zone.main.id
  name    = "${ze5_edge_exposure.web.domain_challenge_name}."
  type    = "TXT"
  records = [ze5_edge_exposure.web.domain_token]
}

# The proof; it must wait for the challenge record, which it does not reference.
resource "ze5_edge_domain_verification" "shop" {
  exposure_id = ze5_edge_exposure.web.id
  depends_on  = [ze5_dns_record.challenge]
}

# The traffic record takes its target from the verification, so it is created after the proof.
resource "ze5_dns_record" "shop" {
  zone_id = ze5_dns_zone.main.id
  name    = "${ze5_edge_domain_verification.shop.custom_domain}."
  type    = "A"
  records = [ze5_edge_domain_verification.shop.domain_target]
}
