// The identity answer of /v1/whoami.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/json.h"

namespace ze5::client {

struct WhoamiProject {
  std::string ProjectID;    // "project_id"
  std::string ProjectName;  // "project_name"
  std::int64_t Tier = 0;    // "tier"
};

struct WhoamiProjects {
  std::string Current;                  // "current"
  std::vector<WhoamiProject> Available;  // "available"
};

struct Whoami {
  std::string UserID;                     // "user_id"
  std::vector<std::string> Roles;         // "roles"
  std::string TenantID;                   // "tenant_id"
  std::string TenantName;                 // "tenant_name"
  std::string TenantSource;               // "tenant_source"
  bool AllProjects = false;               // "all_projects"
  std::int64_t Tier = 0;                  // "tier"
  std::string CredentialID;               // "credential_id"
  std::optional<WhoamiProjects> Projects;  // "projects"; absent or null: none
};

void from_json(const Json& j, WhoamiProject& v);
void from_json(const Json& j, WhoamiProjects& v);
void from_json(const Json& j, Whoami& v);

}  // namespace ze5::client
