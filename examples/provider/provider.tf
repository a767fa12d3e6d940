terraform {
  required_providers {
    ze5 = {
      source = "Velquara/ze5"
    }
  }
}

provider "ze5" {
  endpoint   = "https://api.example.ze5.cloud"
  api_key    = var.ze5_client_id
  api_secret = var.ze5_client_secret
  project_id = var.ze5_project_id

  # Trust the installation's internal certificate authority (PEM text or a file path).
  # ca_bundle = file("${path.module}/internal-ca.pem")
}

variable "ze5_client_id" {
  type = string
}

variable "ze5_client_secret" {
  type      = string
  sensitive = true
}

variable "ze5_project_id" {
  type    = string
  default = null
}
