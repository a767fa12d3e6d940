# Lets the pods of a cluster exchange their service-account tokens for platform credentials.
resource "ze5_cluster" "apps" {
  name         = "apps"
  version      = "v1.31.2"
  worker_count = 3
}

resource "ze5_workload_identity" "apps" {
  cluster_id = ze5_cluster.apps.id
}

output "oidc_issuer" {
  value = ze5_workload_identity.apps.issuer_url
}
