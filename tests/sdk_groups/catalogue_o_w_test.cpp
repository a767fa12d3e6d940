// The catalogue of the thirteen groups as the platform API documents it: every operation under
// its group method, request builder, executing function and operation id, with the request it
// sends and whether it reads a 422 answer; the client's group fields; the size of the whole SDK.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "sdk/generated/registry.h"

namespace ze5::sdktest {
namespace {

// One operation with its expected outcome: call sends it, and the other fields say what the fake
// platform and the returned error must then show. OP fills the fields by position, so their order
// has to match the Row{...} list in the macro. Swapping body and decode422 would still compile, as
// both are bool.
struct Row {
  // Group service name, a dot and the operation name, as in "TenantsAPIService.ListTenants".
  // GroupOf cuts the group from it, the per-row test uses it as the key into OperationServers, and
  // the description test compares it with the registry's ids.
  const char* id;
  const char* method;
  // Compared with the request in escaped form: the argument "x/y" shows up as x%2Fy, one path
  // segment. A dot needs no escape, so the target of DeleteRegistryTag ends in /tags/1.0.
  const char* target;  // path and query as sent, for the path arguments "x/y" and "1.0"
  // Not implied by the method: the DELETE of a project carries a body, while the POST of the
  // Openstack proxy carries none.
  bool body;           // a body with Content-Type goes out
  // True where a 422 answer is decoded into a model attached to the error. In the table every row
  // with a path argument, a body or a query has it true; GetQuotas is the one row that has it true
  // without sending any of these.
  bool decode422;
  // Hands back only the error part of the result. That is enough, because each row is answered
  // with 422 and must end in an error.
  std::function<Err(const ze5api::APIClient&, const Context&)> call;
};

// The group method must return exactly `Builder`, and `<Op>Execute` of the group must take it.
#define OP(Group, Op, Builder, Id, Method, Target, Body, Decode422, Args, Setters)              \
  Row{Id, Method, Target, Body, Decode422, [](const ze5api::APIClient& c, const Context& ctx) { \
        static_assert(std::is_same_v<decltype(c.Group##API.Op Args), ze5api::Builder>);       \
        const ze5api::Builder req = c.Group##API.Op Args Setters;                              \
        return c.Group##API.Op##Execute(req).error;                                            \
      }}

// OP pastes Args and Setters as source text into the lambda. The arguments therefore stand in
// their own parentheses, which keep the comma in (ctx, "x/y") from splitting the macro call, and
// ctx can be named here because it becomes the lambda's parameter. Setters follow directly on the
// group method's call, so a row without any passes an empty last argument, the ", )" at its end.
const std::vector<Row>& Catalogue() {
  // Built on the first call and kept for the rest of the run, so the tests that walk the table
  // share one copy. The order of the rows doesn't matter to them: one test handles each row on its
  // own, the other puts the ids into a set. Two rows carry a query, GetAccessLog and ListSignups;
  // neither has a setter, so limit=200 and state=pending are defaults that the SDK adds itself.
  // Bodies are default-constructed models, enough to show that something is sent.
  static const std::vector<Row> rows = {
    OP(Openstack, ProxyOpenstackDelete, ApiProxyOpenstackDeleteRequest, "OpenstackAPIService.ProxyOpenstackDelete", "DELETE", "/v1/openstack/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(Openstack, ProxyOpenstackGet, ApiProxyOpenstackGetRequest, "OpenstackAPIService.ProxyOpenstackGet", "GET", "/v1/openstack/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(Openstack, ProxyOpenstackPatch, ApiProxyOpenstackPatchRequest, "OpenstackAPIService.ProxyOpenstackPatch", "PATCH", "/v1/openstack/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(Openstack, ProxyOpenstackPost, ApiProxyOpenstackPostRequest, "OpenstackAPIService.ProxyOpenstackPost", "POST", "/v1/openstack/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(Openstack, ProxyOpenstackPut, ApiProxyOpenstackPutRequest, "OpenstackAPIService.ProxyOpenstackPut", "PUT", "/v1/openstack/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(OperatorAccess, ApproveAccessRequest, ApiApproveAccessRequestRequest, "OperatorAccessAPIService.ApproveAccessRequest", "POST", "/v1/access/requests/x%2Fy/approve", true, true, (ctx, "x/y"), .ApproveBody(ze5api::ApproveBody{})),
    OP(OperatorAccess, DenyAccessRequest, ApiDenyAccessRequestRequest, "OperatorAccessAPIService.DenyAccessRequest", "POST", "/v1/access/requests/x%2Fy/deny", false, true, (ctx, "x/y"), ),
    OP(OperatorAccess, GetAccessLog, ApiGetAccessLogRequest, "OperatorAccessAPIService.GetAccessLog", "GET", "/v1/access/log?limit=200", false, true, (ctx), ),
    OP(OperatorAccess, GetAccessPolicy, ApiGetAccessPolicyRequest, "OperatorAccessAPIService.GetAccessPolicy", "GET", "/v1/access/policy", false, false, (ctx), ),
    OP(OperatorAccess, ListAccessRequests, ApiListAccessRequestsRequest, "OperatorAccessAPIService.ListAccessRequests", "GET", "/v1/access/requests", false, false, (ctx), ),
    OP(OperatorAccess, ListOperatorAccessRequests, ApiListOperatorAccessRequestsRequest, "OperatorAccessAPIService.ListOperatorAccessRequests", "GET", "/v1/operator/access-requests", false, false, (ctx), ),
    OP(OperatorAccess, RequestOperatorAccess, ApiRequestOperatorAccessRequest, "OperatorAccessAPIService.RequestOperatorAccess", "POST", "/v1/operator/access-requests", true, true, (ctx), .AccessRequestCreate(ze5api::AccessRequestCreate{})),
    OP(OperatorAccess, ReturnOperatorAccess, ApiReturnOperatorAccessRequest, "OperatorAccessAPIService.ReturnOperatorAccess", "DELETE", "/v1/operator/access-requests/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(OperatorAccess, RevokeAccessRequest, ApiRevokeAccessRequestRequest, "OperatorAccessAPIService.RevokeAccessRequest", "POST", "/v1/access/requests/x%2Fy/revoke", false, true, (ctx, "x/y"), ),
    OP(OperatorAccess, SetAccessPolicy, ApiSetAccessPolicyRequest, "OperatorAccessAPIService.SetAccessPolicy", "PUT", "/v1/access/policy", true, true, (ctx), .PolicyUpdate(ze5api::PolicyUpdate{})),
    OP(Organization, CreateOuV1OrgOusPost, ApiCreateOuV1OrgOusPostRequest, "OrganizationAPIService.CreateOuV1OrgOusPost", "POST", "/v1/org/ous", true, true, (ctx), .OuCreate(ze5api::OuCreate{})),
    OP(Organization, CreatePolicyV1OrgPoliciesPost, ApiCreatePolicyV1OrgPoliciesPostRequest, "OrganizationAPIService.CreatePolicyV1OrgPoliciesPost", "POST", "/v1/org/policies", true, true, (ctx), .PolicyCreate(ze5api::PolicyCreate{})),
    OP(Organization, DeleteOuV1OrgOusPathDelete, ApiDeleteOuV1OrgOusPathDeleteRequest, "OrganizationAPIService.DeleteOuV1OrgOusPathDelete", "DELETE", "/v1/org/ous/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(Organization, DeletePolicyV1OrgPoliciesPolicyIdDelete, ApiDeletePolicyV1OrgPoliciesPolicyIdDeleteRequest, "OrganizationAPIService.DeletePolicyV1OrgPoliciesPolicyIdDelete", "DELETE", "/v1/org/policies/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(Organization, EffectivePolicyV1OrgEffectiveGet, ApiEffectivePolicyV1OrgEffectiveGetRequest, "OrganizationAPIService.EffectivePolicyV1OrgEffectiveGet", "GET", "/v1/org/effective", false, false, (ctx), ),
    OP(Organization, ListOusV1OrgOusGet, ApiListOusV1OrgOusGetRequest, "OrganizationAPIService.ListOusV1OrgOusGet", "GET", "/v1/org/ous", false, false, (ctx), ),
    OP(Organization, ListPoliciesV1OrgPoliciesGet, ApiListPoliciesV1OrgPoliciesGetRequest, "OrganizationAPIService.ListPoliciesV1OrgPoliciesGet", "GET", "/v1/org/policies", false, false, (ctx), ),
    OP(Platform, PlatformServices, ApiPlatformServicesRequest, "PlatformAPIService.PlatformServices", "GET", "/v1/platform/services", false, false, (ctx), ),
    OP(Projects, CreateProjectV1ProjectsPost, ApiCreateProjectV1ProjectsPostRequest, "ProjectsAPIService.CreateProjectV1ProjectsPost", "POST", "/v1/projects", true, true, (ctx), .ProjectCreate(ze5api::ProjectCreate{})),
    OP(Projects, DeleteProjectV1ProjectsProjectIdDelete, ApiDeleteProjectV1ProjectsProjectIdDeleteRequest, "ProjectsAPIService.DeleteProjectV1ProjectsProjectIdDelete", "DELETE", "/v1/projects/x%2Fy", true, true, (ctx, "x/y"), .ProjectDelete(ze5api::ProjectDelete{})),
    OP(Projects, ListProjectsV1ProjectsGet, ApiListProjectsV1ProjectsGetRequest, "ProjectsAPIService.ListProjectsV1ProjectsGet", "GET", "/v1/projects", false, false, (ctx), ),
    OP(Projects, ProjectContentsV1ProjectsProjectIdContentsGet, ApiProjectContentsV1ProjectsProjectIdContentsGetRequest, "ProjectsAPIService.ProjectContentsV1ProjectsProjectIdContentsGet", "GET", "/v1/projects/x%2Fy/contents", false, true, (ctx, "x/y"), ),
    OP(Quotas, BackfillTenantTiers, ApiBackfillTenantTiersRequest, "QuotasAPIService.BackfillTenantTiers", "POST", "/v1/tenants/backfill-tiers", false, false, (ctx), ),
    OP(Quotas, GetQuotas, ApiGetQuotasRequest, "QuotasAPIService.GetQuotas", "GET", "/v1/quotas", false, true, (ctx), ),
    OP(Quotas, ListTiers, ApiListTiersRequest, "QuotasAPIService.ListTiers", "GET", "/v1/tiers", false, false, (ctx), ),
    OP(Quotas, SetTenantTier, ApiSetTenantTierRequest, "QuotasAPIService.SetTenantTier", "POST", "/v1/tenants/x%2Fy/tier", true, true, (ctx, "x/y"), .TierChange(ze5api::TierChange{})),
    OP(Registry, DeleteRegistryTag, ApiDeleteRegistryTagRequest, "RegistryAPIService.DeleteRegistryTag", "DELETE", "/v1/registry/repositories/x%2Fy/tags/1.0", false, true, (ctx, "x/y", "1.0"), ),
    OP(Registry, ListRegistryRepositories, ApiListRegistryRepositoriesRequest, "RegistryAPIService.ListRegistryRepositories", "GET", "/v1/registry/repositories", false, false, (ctx), ),
    OP(Registry, ListRegistryTags, ApiListRegistryTagsRequest, "RegistryAPIService.ListRegistryTags", "GET", "/v1/registry/repositories/x%2Fy/tags", false, true, (ctx, "x/y"), ),
    OP(Registry, RegistryUsage, ApiRegistryUsageRequest, "RegistryAPIService.RegistryUsage", "GET", "/v1/registry/usage", false, false, (ctx), ),
    OP(Root, RootGet, ApiRootGetRequest, "RootAPIService.RootGet", "GET", "/", false, false, (ctx), ),
    OP(Signups, ApproveSignup, ApiApproveSignupRequest, "SignupsAPIService.ApproveSignup", "POST", "/v1/signups/x%2Fy/approve", true, true, (ctx, "x/y"), .ApproveRequest(ze5api::ApproveRequest{})),
    OP(Signups, ListSignups, ApiListSignupsRequest, "SignupsAPIService.ListSignups", "GET", "/v1/signups?state=pending", false, true, (ctx), ),
    OP(Signups, RejectSignup, ApiRejectSignupRequest, "SignupsAPIService.RejectSignup", "POST", "/v1/signups/x%2Fy/reject", true, true, (ctx, "x/y"), .RejectRequest(ze5api::RejectRequest{})),
    OP(Signups, RequestSignup, ApiRequestSignupRequest, "SignupsAPIService.RequestSignup", "POST", "/v1/signup", true, true, (ctx), .SignupRequest(ze5api::SignupRequest{})),
    OP(Signups, SignupCapacity, ApiSignupCapacityRequest, "SignupsAPIService.SignupCapacity", "GET", "/v1/signups/capacity", false, false, (ctx), ),
    OP(Status, CreateStatusIncident, ApiCreateStatusIncidentRequest, "StatusAPIService.CreateStatusIncident", "POST", "/v1/status/incidents", true, true, (ctx), .IncidentCreate(ze5api::IncidentCreate{})),
    OP(Status, DeleteStatusIncident, ApiDeleteStatusIncidentRequest, "StatusAPIService.DeleteStatusIncident", "DELETE", "/v1/status/incidents/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(Status, GetStatus, ApiGetStatusRequest, "StatusAPIService.GetStatus", "GET", "/v1/status", false, false, (ctx), ),
    OP(Tenants, CancelTenantDeletion, ApiCancelTenantDeletionRequest, "TenantsAPIService.CancelTenantDeletion", "POST", "/v1/tenants/x%2Fy/deletion/cancel", false, true, (ctx, "x/y"), ),
    OP(Tenants, ConvergeTenantNetwork, ApiConvergeTenantNetworkRequest, "TenantsAPIService.ConvergeTenantNetwork", "POST", "/v1/tenants/x%2Fy/network", false, true, (ctx, "x/y"), ),
    OP(Tenants, CreateTenant, ApiCreateTenantRequest, "TenantsAPIService.CreateTenant", "POST", "/v1/tenants", true, true, (ctx), .TenantCreate(ze5api::TenantCreate{})),
    OP(Tenants, FinalizeAccount, ApiFinalizeAccountRequest, "TenantsAPIService.FinalizeAccount", "POST", "/v1/tenants/accounts/x%2Fy/finalize", true, true, (ctx, "x/y"), .FinalizeBody(ze5api::FinalizeBody{})),
    OP(Tenants, ListTenants, ApiListTenantsRequest, "TenantsAPIService.ListTenants", "GET", "/v1/tenants", false, false, (ctx), ),
    OP(Tenants, ReopenAccount, ApiReopenAccountRequest, "TenantsAPIService.ReopenAccount", "POST", "/v1/tenants/accounts/x%2Fy/reopen", false, true, (ctx, "x/y"), ),
    OP(W7Proxy, ProxyCostBreakdown, ApiProxyCostBreakdownRequest, "W7ProxyAPIService.ProxyCostBreakdown", "GET", "/v1/cost/breakdown", false, false, (ctx), ),
    OP(W7Proxy, ProxyCostForecast, ApiProxyCostForecastRequest, "W7ProxyAPIService.ProxyCostForecast", "GET", "/v1/cost/forecast", false, false, (ctx), ),
    OP(W7Proxy, ProxyCreateBudget, ApiProxyCreateBudgetRequest, "W7ProxyAPIService.ProxyCreateBudget", "POST", "/v1/budgets", false, false, (ctx), ),
    OP(W7Proxy, ProxyCreateIntegration, ApiProxyCreateIntegrationRequest, "W7ProxyAPIService.ProxyCreateIntegration", "POST", "/v1/integrations", false, false, (ctx), ),
    OP(W7Proxy, ProxyCreateWebhook, ApiProxyCreateWebhookRequest, "W7ProxyAPIService.ProxyCreateWebhook", "POST", "/v1/webhooks", false, false, (ctx), ),
    OP(W7Proxy, ProxyDeleteBudget, ApiProxyDeleteBudgetRequest, "W7ProxyAPIService.ProxyDeleteBudget", "DELETE", "/v1/budgets/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(W7Proxy, ProxyDeleteIntegration, ApiProxyDeleteIntegrationRequest, "W7ProxyAPIService.ProxyDeleteIntegration", "DELETE", "/v1/integrations/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(W7Proxy, ProxyDeleteWebhook, ApiProxyDeleteWebhookRequest, "W7ProxyAPIService.ProxyDeleteWebhook", "DELETE", "/v1/webhooks/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(W7Proxy, ProxyListBudgets, ApiProxyListBudgetsRequest, "W7ProxyAPIService.ProxyListBudgets", "GET", "/v1/budgets", false, false, (ctx), ),
    OP(W7Proxy, ProxyListEvents, ApiProxyListEventsRequest, "W7ProxyAPIService.ProxyListEvents", "GET", "/v1/events", false, false, (ctx), ),
    OP(W7Proxy, ProxyListIntegrationDeliveries, ApiProxyListIntegrationDeliveriesRequest, "W7ProxyAPIService.ProxyListIntegrationDeliveries", "GET", "/v1/integrations/x%2Fy/deliveries", false, true, (ctx, "x/y"), ),
    OP(W7Proxy, ProxyListIntegrations, ApiProxyListIntegrationsRequest, "W7ProxyAPIService.ProxyListIntegrations", "GET", "/v1/integrations", false, false, (ctx), ),
    OP(W7Proxy, ProxyListInvoices, ApiProxyListInvoicesRequest, "W7ProxyAPIService.ProxyListInvoices", "GET", "/v1/invoices", false, false, (ctx), ),
    OP(W7Proxy, ProxyListTopics, ApiProxyListTopicsRequest, "W7ProxyAPIService.ProxyListTopics", "GET", "/v1/events/topics", false, false, (ctx), ),
    OP(W7Proxy, ProxyListWebhookDeliveries, ApiProxyListWebhookDeliveriesRequest, "W7ProxyAPIService.ProxyListWebhookDeliveries", "GET", "/v1/webhooks/x%2Fy/deliveries", false, true, (ctx, "x/y"), ),
    OP(W7Proxy, ProxyListWebhooks, ApiProxyListWebhooksRequest, "W7ProxyAPIService.ProxyListWebhooks", "GET", "/v1/webhooks", false, false, (ctx), ),
    OP(W7Proxy, ProxyTestIntegration, ApiProxyTestIntegrationRequest, "W7ProxyAPIService.ProxyTestIntegration", "POST", "/v1/integrations/x%2Fy/test", false, true, (ctx, "x/y"), ),
    OP(W7Proxy, ProxyTestWebhook, ApiProxyTestWebhookRequest, "W7ProxyAPIService.ProxyTestWebhook", "POST", "/v1/webhooks/x%2Fy/test", false, true, (ctx, "x/y"), ),
    OP(W7Proxy, ProxyUpdateIntegration, ApiProxyUpdateIntegrationRequest, "W7ProxyAPIService.ProxyUpdateIntegration", "PATCH", "/v1/integrations/x%2Fy", false, true, (ctx, "x/y"), ),
    OP(W7Proxy, ProxyUsageSummary, ApiProxyUsageSummaryRequest, "W7ProxyAPIService.ProxyUsageSummary", "GET", "/v1/usage/summary", false, false, (ctx), ),
    OP(WorkloadIdentity, ExchangeWorkloadIdentityToken, ApiExchangeWorkloadIdentityTokenRequest, "WorkloadIdentityAPIService.ExchangeWorkloadIdentityToken", "POST", "/v1/workload-identity/token-exchange", true, true, (ctx), .TokenExchangeRequest(ze5api::TokenExchangeRequest{})),
  };
  return rows;
}

#undef OP

// A validation error with one item whose loc mixes text and a number. The same body goes to all
// rows, also to those without a 422 branch, where it must come back only as the raw error body.
constexpr const char* kValidation = R"({"detail":[{"loc":["body",0],"msg":"bad","type":"value_error"}]})";

// Every row reaches its route under its own operation id (the id selects the server entry that
// leads to the fake platform; every other server entry leads elsewhere), with its method, path
// and query, a body exactly when the row has one, and the 422 branch exactly when the row says so.
TEST(SecondGroupsCatalogue, EveryOperationSendsItsRowUnderItsOperationId) {
  Sdk p;
  // Default server for ids without an entry of their own. A call made under a wrong id would land
  // here, so its recorded target would start with "/elsewhere" and fail the comparison with the
  // row. The change reaches the client although it is already built, because client and cfg share
  // one configuration object.
  p.cfg->Servers = {ze5api::ServerConfiguration{p.api.URL() + "/elsewhere", "", {}}};
  for (const Row& row : Catalogue()) {
    SCOPED_TRACE(row.id);
    p.api.Reset();
    const std::string target = row.target;
    // The fake route is registered by path alone, so the query is cut off:
    // "/v1/signups?state=pending" gives "/v1/signups". Without a question mark find returns npos,
    // and substr then keeps the whole target.
    p.api.On(row.method, target.substr(0, target.find('?')), fakes::Answer(422, kValidation));
    // Assigning a fresh one-entry map, rather than adding to the old one, removes the id of the
    // row before. With entries left over, an operation that ran under the id of an earlier row
    // would still reach the expected address and pass.
    p.cfg->OperationServers = {{row.id, {ze5api::ServerConfiguration{p.api.URL(), "", {}}}}};

    const Err err = row.call(*p.client, Context::Background());

    const fakes::Recorded r = p.Only();
    EXPECT_EQ(r.method, row.method);
    // Path and query are compared in one piece. An operation that dropped its default query would
    // still meet the fake route, which knows only the path; this line catches it.
    EXPECT_EQ(Target(r), row.target);
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.HasHeader("Content-Type"), row.body);
    if (row.body) {
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
    }
    // Checked apart from the header, since one could be sent without the other. Rows with a body
    // pass only because a default-constructed model still serialises to some text.
    EXPECT_EQ(r.body.empty(), !row.body);
    const auto* api_err = err.As<ze5api::GenericOpenAPIError>();
    // A failed ASSERT leaves the whole test function, so the rows after this one are then not run.
    // It is needed because the next lines dereference the pointer.
    ASSERT_NE(api_err, nullptr);
    EXPECT_EQ(api_err->Body(), kValidation);
    EXPECT_EQ(api_err->Model().has_value(), row.decode422);
    // A decoded answer extends the error text with two spaces and the detail list in parentheses,
    // so the text begins "422 Unprocessable Entity  ([". For a row with decode422 false that part
    // must be missing, which shows that the operation left the body undecoded.
    EXPECT_EQ(err.text().find("  ([") != std::string::npos, row.decode422) << err.text();
  }
  p.cfg->OperationServers.clear();
}

// Cuts an id at its first dot: "QuotasAPIService.GetQuotas" gives "QuotasAPIService". An id
// without a dot comes back whole, because find then returns npos, and would be counted as a group
// of its own.
std::string GroupOf(const std::string& id) { return id.substr(0, id.find('.')); }

// Filter for the registry, which holds the other groups' operations as well. A group added to
// Catalogue() must be named here too, otherwise its ids are in the listed set but filtered out of
// the described one, and the comparison fails.
const std::set<std::string> kSecondGroups = {
    "OpenstackAPIService", "OperatorAccessAPIService", "OrganizationAPIService", "PlatformAPIService",
    "ProjectsAPIService",  "QuotasAPIService",         "RegistryAPIService",     "RootAPIService",
    "SignupsAPIService",   "StatusAPIService",         "TenantsAPIService",      "W7ProxyAPIService",
    "WorkloadIdentityAPIService"};

// The description holds these groups' operations exactly as the list above names them, no
// more and no fewer.
TEST(SecondGroupsCatalogue, DescriptionHoldsExactlyTheListedOperations) {
  std::set<std::string> listed;
  for (const Row& row : Catalogue()) listed.insert(row.id);
  // A set drops duplicates, so an id entered twice would bring the size below the number of rows.
  // The figure is the sum over the thirteen groups: 5+10+7+1+4+4+4+1+5+3+6+20+1 = 71.
  EXPECT_EQ(listed.size(), 71u);

  std::set<std::string> described;
  for (const auto& [id, invoke] : ze5api::registry::Operations()) {
    if (kSecondGroups.contains(GroupOf(id))) described.insert(id);
  }
  // Equality of the sets covers both directions: an operation of these groups without a row and a
  // row whose id the registry doesn't know each make them differ.
  EXPECT_EQ(described, listed);
}

// The whole SDK: 144 operations in 28 groups, as many in each group as the client's table says.
TEST(SdkCatalogue, HoldsEveryOperationOfEveryGroup) {
  // Operations per group, keyed by what GroupOf returns. The thirteen groups of the catalogue add
  // up to 71 and the other fifteen to 73, together 144. A new operation raises its group's figure
  // here and the total below; in one of the thirteen groups it also needs a row in the catalogue,
  // whose count of 71 goes up with it.
  const std::map<std::string, std::size_t> want = {
      {"AccountAPIService", 3},        {"AlarmsAPIService", 4},          {"AuditAPIService", 1},
      {"AuthAPIService", 1},           {"CapacityAPIService", 2},        {"CredentialsAPIService", 8},
      {"DatabasesAPIService", 8},      {"DnsAPIService", 10},            {"EdgeAPIService", 8},
      {"HealthAPIService", 3},         {"KubernetesAPIService", 7},      {"MetricsAPIService", 2},
      {"MonitoringAPIService", 3},     {"NatGatewaysAPIService", 4},     {"ObjectStorageAPIService", 9},
      {"OpenstackAPIService", 5},      {"OperatorAccessAPIService", 10}, {"OrganizationAPIService", 7},
      {"PlatformAPIService", 1},       {"ProjectsAPIService", 4},        {"QuotasAPIService", 4},
      {"RegistryAPIService", 4},       {"RootAPIService", 1},            {"SignupsAPIService", 5},
      {"StatusAPIService", 3},         {"TenantsAPIService", 6},         {"W7ProxyAPIService", 20},
      {"WorkloadIdentityAPIService", 1}};
  std::map<std::string, std::size_t> got;
  // The subscript creates a missing group with count zero before the increment, so the first
  // operation of a group makes it 1. A group without operations never appears in this map.
  for (const auto& [id, invoke] : ze5api::registry::Operations()) ++got[GroupOf(id)];
  EXPECT_EQ(got, want);
  EXPECT_EQ(ze5api::registry::Operations().size(), 144u);
  EXPECT_EQ(got.size(), 28u);
}

// Every group field of the client, in the documented order, is the group's service type and
// leads through the one shared service record to the same client and configuration.
TEST(SdkCatalogue, EveryGroupFieldReachesTheSameConfiguration) {
  Sdk p;
  std::vector<std::string> fields;
#define ZE5_CHECK_GROUP_FIELD(field, type)                                          \
  static_assert(std::is_same_v<decltype(ze5api::APIClient::field), ze5api::type>); \
  fields.push_back(#field);                                                         \
  EXPECT_EQ(p.client->field.common(), &p.client->common) << #field;                 \
  EXPECT_EQ(p.client->field.client(), p.client.get()) << #field;                    \
  EXPECT_EQ(p.client->field.client()->GetConfig().get(), p.cfg.get()) << #field;
  // ZE5API_GROUPS applies the given macro to each pair of field and service type. The type check
  // happens at compile time; the other checks compare addresses, since equal contents in separate
  // copies would not be enough. A group with its own copy of the configuration would miss later
  // changes to cfg, such as those the per-row test makes to OperationServers. The names are
  // collected in the order of the visit, and ElementsAre fails on a new, missing or moved field.
  ZE5API_GROUPS(ZE5_CHECK_GROUP_FIELD)
#undef ZE5_CHECK_GROUP_FIELD
  EXPECT_THAT(fields,
              ::testing::ElementsAre("AccountAPI", "AlarmsAPI", "AuditAPI", "AuthAPI", "CapacityAPI",
                                     "CredentialsAPI", "DatabasesAPI", "DnsAPI", "EdgeAPI", "HealthAPI",
                                     "KubernetesAPI", "MetricsAPI", "MonitoringAPI", "NatGatewaysAPI",
                                     "ObjectStorageAPI", "OpenstackAPI", "OperatorAccessAPI", "OrganizationAPI",
                                     "PlatformAPI", "ProjectsAPI", "QuotasAPI", "RegistryAPI", "RootAPI",
                                     "SignupsAPI", "StatusAPI", "TenantsAPI", "W7ProxyAPI", "WorkloadIdentityAPI"));
}

}  // namespace
}  // namespace ze5::sdktest
