/*
 * Decodes the identity answer from the outside in: Whoami reads its own members and, if there are
 * projects, hands that object to the WhoamiProjects overload, whose list uses the WhoamiProject
 * one.
 */
#include "client/whoami.h"

namespace ze5::client {

void from_json(const Json& j, WhoamiProject& v) {
  RequireObject(j, "WhoamiProject");
  Field(j, "project_id", v.ProjectID);
  Field(j, "project_name", v.ProjectName);
  Field(j, "tier", v.Tier);
}

void from_json(const Json& j, WhoamiProjects& v) {
  RequireObject(j, "WhoamiProjects");
  Field(j, "current", v.Current);
  Field(j, "available", v.Available);
}

void from_json(const Json& j, Whoami& v) {
  RequireObject(j, "Whoami");
  Field(j, "user_id", v.UserID);
  Field(j, "roles", v.Roles);
  Field(j, "tenant_id", v.TenantID);
  Field(j, "tenant_name", v.TenantName);
  Field(j, "tenant_source", v.TenantSource);
  Field(j, "all_projects", v.AllProjects);
  Field(j, "tier", v.Tier);
  Field(j, "credential_id", v.CredentialID);
  // Handled by hand so that an absent or null "projects" leaves the optional empty instead of
  // holding an empty record.
  if (auto p = j.find("projects"); p != j.end() && !p->is_null()) v.Projects = p->get<WhoamiProjects>();
}

}  // namespace ze5::client
