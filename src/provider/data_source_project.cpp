// ze5_project: who the credential is, as the platform's identity endpoint resolves it.
#include "client/client.h"
#include "client/whoami.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct projectModel {
  // Roles and Projects below are plain vectors, so they can be empty but have no null form, unlike
  // the tf:: members.
  tf::String ID, TenantID, TenantName, TenantSource;
  tf::Bool AllProjects;
  tf::Int64 Tier;
  tf::String UserID;
  std::vector<std::string> Roles, Projects;
  // Pairs each attribute name with the member that carries it. The names must be the keys Schema
  // declares, so a new attribute needs a member, an entry here and a schema entry together.
  static constexpr auto Fields() {
    using M = projectModel;
    return tf::Fields(tf::Field("id", &M::ID), tf::Field("tenant_id", &M::TenantID),
                      tf::Field("tenant_name", &M::TenantName), tf::Field("tenant_source", &M::TenantSource),
                      tf::Field("all_projects", &M::AllProjects), tf::Field("tier", &M::Tier),
                      tf::Field("user_id", &M::UserID), tf::Field("roles", &M::Roles),
                      tf::Field("projects", &M::Projects));
  }
};

class projectDataSource final : public ClientDataSource {
 public:
  projectDataSource() : ClientDataSource("project") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Exposes `GET /v1/whoami`: the Keystone project the configured credential resolves to, its "
        "tier and the caller's roles. The platform derives the tenant itself, so this lookup is the "
        "truth about what the credential can see.";
    resp.schema.attributes = {
        ComputedAttribute("id", str, "The resolved tenant id (same as tenant_id)."),
        ComputedAttribute("tenant_id", str, "The resolved Keystone project id."),
        ComputedAttribute("tenant_name", str, "The project's display name."),
        ComputedAttribute("tenant_source", str, "How the tenant was resolved: admin-role, tenant-map, or credential-store."),
        ComputedAttribute("all_projects", tf::Type::Bool(), "True for admin-role callers (unscoped view)."),
        ComputedAttribute("tier", tf::Type::Number(), "The credential's tier (0 read-only, 1 operate, 2 destructive)."),
        ComputedAttribute("user_id", str, "The Zitadel user id behind the token."),
        ComputedAttribute("roles", tf::Type::List(str), "The caller's project roles."),
        ComputedAttribute("projects", tf::Type::List(str),
                 "Every project id this credential may address (phase 47). A credential can hold several, "
                 "each a full isolation boundary with its own quota, network, object-storage namespace and "
                 "Kubernetes namespace. These are exactly the values the provider's `project_id` may be set "
                 "to; the platform refuses anything else with 403. Empty for a platform-admin credential, "
                 "which is scoped to no project and addresses all of them."),
    };
  }

  // Nothing is configurable, so the configuration is not read.
  void OnRead(const Context& ctx, const tf::DataSourceReadRequest&, tf::DataSourceReadResponse& resp) override {
    auto who = client_->Whoami(ctx);
    // A failed call returns before anything is written to state; the error reaches the user
    // through the diagnostics alone.
    if (!who) return AddCallError(resp.diags, "Error reading whoami", who.error());
    // Aggregate initialisation goes by position, so these values must follow the member order of
    // the model; swapping two tf::String members there would still compile and exchange their
    // values. The tenant id is passed twice because id and tenant_id carry the same value, and the
    // final {} starts Projects empty for the loop below.
    projectModel m{tf::String(who->TenantID), tf::String(who->TenantID), tf::String(who->TenantName),
                   tf::String(who->TenantSource), tf::Bool(who->AllProjects), tf::Int64(who->Tier),
                   tf::String(who->UserID), who->Roles, {}};
    // The projects record may be absent, and then the list stays empty instead of failing the
    // read. Otherwise the ids are copied in the order received, without sorting or removing
    // duplicates: entries p1 and p2 give [p1, p2].
    if (who->Projects)
      for (const client::WhoamiProject& p : who->Projects->Available) m.Projects.push_back(p.ProjectID);
    resp.state.Set(m, resp.diags);
  }
};

}  // namespace

// The class has internal linkage, so other source files obtain it only through this factory.
std::unique_ptr<tf::DataSource> NewProjectDataSource() { return std::make_unique<projectDataSource>(); }

}  // namespace ze5::provider
