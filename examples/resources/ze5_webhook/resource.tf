# Budget breaches and deleted servers, delivered to your own endpoint. Check each delivery's
# X-ZE5-Signature header with the secret (output it only as sensitive).
resource "ze5_webhook" "alerts" {
  url    = "https://hooks.example.com/ze5"
  topics = ["billing.budget.breached", "compute.server.deleted"]
}

output "webhook_secret" {
  value     = ze5_webhook.alerts.secret
  sensitive = true
}
