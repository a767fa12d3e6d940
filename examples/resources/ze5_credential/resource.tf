# A write-capable credential for a CI pipeline, valid for 90 days. Its secret is in the state
# only (the platform keeps no copy); hand it on, for instance, as another provider
# configuration's api_key and api_secret.
resource "ze5_credential" "ci" {
  label           = "ci-pipeline"
  tier            = 1
  expires_in_days = 90
}

output "ci_client_id" {
  value = ze5_credential.ci.client_id
}

output "ci_client_secret" {
  value     = ze5_credential.ci.client_secret
  sensitive = true
}
