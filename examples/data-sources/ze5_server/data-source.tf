# Exactly one of id / name.
data "ze5_server" "web" {
  name = "web-1"
}

output "web_status" {
  value = data.ze5_server.web.status
}
