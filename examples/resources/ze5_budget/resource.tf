# A monthly budget of 500.00 in the platform's currency; its breach reaches the webhook.
resource "ze5_budget" "monthly" {
  amount_cents = 50000
}

resource "ze5_webhook" "billing" {
  url    = "https://hooks.example.com/billing"
  topics = ["billing.budget.breached"]
}
