data "ze5_project" "me" {}

output "tenant" {
  value = "${data.ze5_project.me.tenant_name} (${data.ze5_project.me.tenant_id})"
}

# The values the provider's project_id may take.
output "projects" {
  value = data.ze5_project.me.projects
}
