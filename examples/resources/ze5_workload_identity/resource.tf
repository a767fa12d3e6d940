# Lets the pods of a cluster exchange their service-account tokens for platform credentials.
resource "ze5_workload_identity" "apps" {
  cluster_id = var.cluster_id
}

variable "cluster_id" {
  type = string
}

output "oidc_issuer" {
  value = ze5_workload_identity.apps.issuer_url
}
