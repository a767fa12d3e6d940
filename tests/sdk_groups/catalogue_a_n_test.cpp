// The 47 operations of the groups Account, Alarms, Audit, Capacity, Dns, Edge, Health,
// Kubernetes, Metrics, Monitoring and NatGateways, written down here from the operation tables
// rather than read from the API description, so that a row mistyped in the description (a
// method, a path, a default, a builder name, an operation id, the 422 rule) is caught.
#include <gtest/gtest.h>

#include <any>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "sdk/generated/registry.h"
#include "fixture.h"

namespace ze5::sdktest {
namespace {

using Outcome = ze5api::ApiResult<ze5api::Json>;
using Call = Outcome (*)(const ze5api::APIClient&, const Context&);

// OP fills these fields by position, so their order is part of the macro's contract: swapping the
// neighbouring flags body and decodes422 would still compile and would quietly change what a row
// claims. The text fields point at string literals, which live as long as the program, and call is
// a plain function pointer, which works because the lambda OP creates captures nothing and gets
// the client and context as arguments.
struct Op {
  const char* group;
  const char* name;
  const char* id;      // the operation id: service type, a dot, the operation
  const char* method;
  const char* target;  // path and query as sent with the path parameters "p0" and "p1"
  bool body;           // sends a JSON body (its body is set here)
  bool decodes422;
  Call call;
};

// Compiles only when the group method returns the builder named in the table.
template <class Want, class Got>
Got Built(Got request) {
  // Want is spelled out by the row while Got is deduced from the argument, so a mismatch stops the
  // build with this message instead of failing at run time. The builder is then handed back by
  // value, which lets the row chain its setters and Execute onto the result.
  static_assert(std::is_same_v<Want, Got>, "request builder name");
  return request;
}

// One row: the group field and method, the builder, then the wire shape; ARGS are the group
// method's arguments, the rest the setters applied before Execute.
#define OP(G, NAME, BUILDER, METHOD, TARGET, BODY, D422, ARGS, ...)                        \
  Op{#G, #NAME, #G "APIService." #NAME, METHOD, TARGET, BODY, D422,                        \
     [](const ze5api::APIClient& c, const Context& ctx) -> Outcome {                      \
       return Built<ze5api::BUILDER>(c.G##API.NAME ARGS) __VA_ARGS__.Execute();           \
     }}

// The table is a function-local static: it is built on the first call, and both tests then read
// the same vector through a reference that stays valid. A row's index matters as well as its
// content, since the sending test derives a server prefix from it. The using directive lets the
// setter arguments name the body models unqualified.
const std::vector<Op>& Catalogue() {
  using namespace ze5api;
  // A row such as Dns, DeleteDnsRecordset gets the id "DnsAPIService.DeleteDnsRecordset" and calls
  // c.DnsAPI.DeleteDnsRecordset(ctx, "p0", "p1"). The arguments are wrapped in parentheses so that
  // their commas stay inside one macro argument. Where a target has a query, as in "?limit=100",
  // no setter supplies it, so the row states a default the builder must send by itself. In the
  // Capacity group, the method PlatformCapacity_1 returns the builder
  // ApiPlatformCapacity_0Request; the differing suffixes are what the row checks.
  static const std::vector<Op> ops = {
      OP(Account, CloseAccountV1AccountClosePost, ApiCloseAccountV1AccountClosePostRequest, "POST",
         "/v1/account/close", true, true, (ctx), .AccountClose(AccountClose{})),
      OP(Account, GetAccount, ApiGetAccountRequest, "GET", "/v1/account", false, true, (ctx)),
      OP(Account, SetAccountAlias, ApiSetAccountAliasRequest, "PUT", "/v1/account/alias", true, true, (ctx),
         .AliasUpdate(AliasUpdate{})),

      OP(Alarms, CreateAlarm, ApiCreateAlarmRequest, "POST", "/v1/alarms", true, true, (ctx),
         .AlarmCreate(AlarmCreate{})),
      OP(Alarms, DeleteAlarm, ApiDeleteAlarmRequest, "DELETE", "/v1/alarms/p0", false, true, (ctx, "p0")),
      OP(Alarms, GetAlarm, ApiGetAlarmRequest, "GET", "/v1/alarms/p0", false, true, (ctx, "p0")),
      OP(Alarms, ListAlarms, ApiListAlarmsRequest, "GET", "/v1/alarms", false, false, (ctx)),

      OP(Audit, GetAuditTrail, ApiGetAuditTrailRequest, "GET", "/v1/audit?limit=100", false, true, (ctx)),

      OP(Capacity, PlatformCapacity, ApiPlatformCapacityRequest, "GET", "/v1/capacity", false, false, (ctx)),
      OP(Capacity, PlatformCapacity_1, ApiPlatformCapacity_0Request, "GET", "/v1/capacity", false, false, (ctx)),

      OP(Dns, CreateDnsRecordset, ApiCreateDnsRecordsetRequest, "POST", "/v1/dns/zones/p0/recordsets", true, true,
         (ctx, "p0"), .RecordSetCreate(RecordSetCreate{})),
      OP(Dns, CreateDnsZone, ApiCreateDnsZoneRequest, "POST", "/v1/dns/zones", true, true, (ctx),
         .ZoneCreate(ZoneCreate{})),
      OP(Dns, DeleteDnsRecordset, ApiDeleteDnsRecordsetRequest, "DELETE", "/v1/dns/zones/p0/recordsets/p1", false,
         true, (ctx, "p0", "p1")),
      OP(Dns, DeleteDnsZone, ApiDeleteDnsZoneRequest, "DELETE", "/v1/dns/zones/p0", false, true, (ctx, "p0")),
      OP(Dns, GetDnsDelegation, ApiGetDnsDelegationRequest, "GET", "/v1/dns/zones/p0/delegation", false, true,
         (ctx, "p0")),
      OP(Dns, GetDnsZone, ApiGetDnsZoneRequest, "GET", "/v1/dns/zones/p0", false, true, (ctx, "p0")),
      OP(Dns, ImportDnsRecords, ApiImportDnsRecordsRequest, "POST", "/v1/dns/zones/p0/import", true, true,
         (ctx, "p0"), .ImportRequest(ImportRequest{})),
      OP(Dns, ListDnsRecordsets, ApiListDnsRecordsetsRequest, "GET", "/v1/dns/zones/p0/recordsets?limit=200", false,
         true, (ctx, "p0")),
      OP(Dns, ListDnsZones, ApiListDnsZonesRequest, "GET", "/v1/dns/zones?limit=100", false, true, (ctx)),
      OP(Dns, UpdateDnsRecordset, ApiUpdateDnsRecordsetRequest, "PATCH", "/v1/dns/zones/p0/recordsets/p1", true, true,
         (ctx, "p0", "p1"), .RecordSetUpdate(RecordSetUpdate{})),

      OP(Edge, ClaimEdgeDomain, ApiClaimEdgeDomainRequest, "POST", "/v1/edge/exposures/p0/domain", true, true,
         (ctx, "p0"), .DomainClaim(DomainClaim{})),
      OP(Edge, CreateEdgeExposure, ApiCreateEdgeExposureRequest, "POST", "/v1/edge/exposures", true, true, (ctx),
         .ExposureCreate(ExposureCreate{})),
      OP(Edge, DeleteEdgeExposure, ApiDeleteEdgeExposureRequest, "DELETE", "/v1/edge/exposures/p0", false, true,
         (ctx, "p0")),
      OP(Edge, GetEdgeExposure, ApiGetEdgeExposureRequest, "GET", "/v1/edge/exposures/p0", false, true, (ctx, "p0")),
      OP(Edge, ListEdgeExposures, ApiListEdgeExposuresRequest, "GET", "/v1/edge/exposures", false, false, (ctx)),
      OP(Edge, ReleaseEdgeDomain, ApiReleaseEdgeDomainRequest, "DELETE", "/v1/edge/exposures/p0/domain", false, true,
         (ctx, "p0")),
      OP(Edge, ResyncEdgeConfig, ApiResyncEdgeConfigRequest, "POST", "/v1/edge/resync", false, false, (ctx)),
      OP(Edge, VerifyEdgeDomain, ApiVerifyEdgeDomainRequest, "POST", "/v1/edge/exposures/p0/verify", false, true,
         (ctx, "p0")),

      OP(Health, HealthHealthGet, ApiHealthHealthGetRequest, "GET", "/health", false, false, (ctx)),
      OP(Health, LivenessHealthLiveGet, ApiLivenessHealthLiveGetRequest, "GET", "/health/live", false, false, (ctx)),
      OP(Health, ReadinessHealthReadyGet, ApiReadinessHealthReadyGetRequest, "GET", "/health/ready", false, false,
         (ctx)),

      OP(Kubernetes, ProxyKubernetesDelete, ApiProxyKubernetesDeleteRequest, "DELETE", "/v1/kubernetes/p0", false,
         true, (ctx, "p0")),
      OP(Kubernetes, ProxyKubernetesGet, ApiProxyKubernetesGetRequest, "GET", "/v1/kubernetes/p0", false, true,
         (ctx, "p0")),
      OP(Kubernetes, ProxyKubernetesHead, ApiProxyKubernetesHeadRequest, "HEAD", "/v1/kubernetes/p0", false, true,
         (ctx, "p0")),
      OP(Kubernetes, ProxyKubernetesOptions, ApiProxyKubernetesOptionsRequest, "OPTIONS", "/v1/kubernetes/p0", false,
         true, (ctx, "p0")),
      OP(Kubernetes, ProxyKubernetesPatch, ApiProxyKubernetesPatchRequest, "PATCH", "/v1/kubernetes/p0", false, true,
         (ctx, "p0")),
      OP(Kubernetes, ProxyKubernetesPost, ApiProxyKubernetesPostRequest, "POST", "/v1/kubernetes/p0", false, true,
         (ctx, "p0")),
      OP(Kubernetes, ProxyKubernetesPut, ApiProxyKubernetesPutRequest, "PUT", "/v1/kubernetes/p0", false, true,
         (ctx, "p0")),

      OP(Metrics, GetInstanceMetrics, ApiGetInstanceMetricsRequest, "GET", "/v1/metrics/instances/p0", false, true,
         (ctx, "p0")),
      OP(Metrics, GetInstanceMetricsHistory, ApiGetInstanceMetricsHistoryRequest, "GET",
         "/v1/metrics/instances/p0/history?step=60", false, true, (ctx, "p0")),

      OP(Monitoring, MonitoringAlarms, ApiMonitoringAlarmsRequest, "GET", "/v1/monitoring/alarms", false, false, (ctx)),
      OP(Monitoring, MonitoringFleet, ApiMonitoringFleetRequest, "GET", "/v1/monitoring/fleet", false, false, (ctx)),
      OP(Monitoring, MonitoringOverview, ApiMonitoringOverviewRequest, "GET", "/v1/monitoring/overview", false, false,
         (ctx)),

      OP(NatGateways, CreateNatGateway, ApiCreateNatGatewayRequest, "POST", "/v1/nat-gateways", false, false, (ctx)),
      OP(NatGateways, DeleteNatGateway, ApiDeleteNatGatewayRequest, "DELETE", "/v1/nat-gateways/p0", false, true,
         (ctx, "p0")),
      OP(NatGateways, GetNatGateway, ApiGetNatGatewayRequest, "GET", "/v1/nat-gateways/p0", false, true, (ctx, "p0")),
      OP(NatGateways, ListNatGateways, ApiListNatGatewaysRequest, "GET", "/v1/nat-gateways", false, false, (ctx)),
  };
  return ops;
}

#undef OP

// The group fields of the client carry the group service types.
static_assert(std::is_same_v<decltype(ze5api::APIClient::AccountAPI), ze5api::AccountAPIService>);
// decltype of a qualified member is unevaluated, so no client object is needed here. is_same_v
// wants the exact declared type, so turning a field into a pointer, a reference or a const member
// would also break the build.
static_assert(std::is_same_v<decltype(ze5api::APIClient::AlarmsAPI), ze5api::AlarmsAPIService>);
static_assert(std::is_same_v<decltype(ze5api::APIClient::AuditAPI), ze5api::AuditAPIService>);
static_assert(std::is_same_v<decltype(ze5api::APIClient::CapacityAPI), ze5api::CapacityAPIService>);
static_assert(std::is_same_v<decltype(ze5api::APIClient::DnsAPI), ze5api::DnsAPIService>);
static_assert(std::is_same_v<decltype(ze5api::APIClient::EdgeAPI), ze5api::EdgeAPIService>);
static_assert(std::is_same_v<decltype(ze5api::APIClient::HealthAPI), ze5api::HealthAPIService>);
static_assert(std::is_same_v<decltype(ze5api::APIClient::KubernetesAPI), ze5api::KubernetesAPIService>);
static_assert(std::is_same_v<decltype(ze5api::APIClient::MetricsAPI), ze5api::MetricsAPIService>);
static_assert(std::is_same_v<decltype(ze5api::APIClient::MonitoringAPI), ze5api::MonitoringAPIService>);
static_assert(std::is_same_v<decltype(ze5api::APIClient::NatGatewaysAPI), ze5api::NatGatewaysAPIService>);

// These are the parts of the operation ids before the dot, used to pick this table's share out of
// the whole registry. A new group needs its name here as well as its rows above; with rows alone,
// the listed set would hold ids the described set had filtered out.
const std::set<std::string> kServices = {
    "AccountAPIService", "AlarmsAPIService",     "AuditAPIService",         "CapacityAPIService",
    "DnsAPIService",     "EdgeAPIService",       "HealthAPIService",        "KubernetesAPIService",
    "MetricsAPIService", "MonitoringAPIService", "NatGatewaysAPIService",
};

// Comparing two sets catches differences both ways: an operation described but not listed, and one
// listed but not described.
TEST(FirstGroupsCatalogue, DescriptionHoldsExactlyTheseOperations) {
  std::set<std::string> described;
  for (const auto& [id, invoke] : ze5api::registry::Operations()) {
    // The service name is cut off at the first dot, so "DnsAPIService.GetDnsZone" is looked up as
    // "DnsAPIService". An id without a dot would be looked up whole and, matching no service name,
    // skipped.
    if (kServices.count(id.substr(0, id.find('.')))) described.insert(id);
  }
  std::set<std::string> listed;
  for (const Op& op : Catalogue()) listed.insert(op.id);
  // The fixed count covers what the set comparison cannot: the same operation vanishing from both
  // sides, or a row pasted twice, which the set would silently merge into one.
  EXPECT_EQ(listed.size(), 47u);
  EXPECT_EQ(described, listed);
}

// Every operation, routed by its own operation id to a server entry of its own, goes out with
// the method, path, default query, headers and body of its row; a 422 answer is decoded into
// HTTPValidationError exactly where the row says so.
TEST(FirstGroupsCatalogue, EachOperationSendsItsRowUnderItsOwnId) {
  Sdk sdk;
  const auto& ops = Catalogue();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const std::string prefix = "/op" + std::to_string(i);
    // The entry goes into the configuration after the client was built from it, so the test relies
    // on the client seeing later changes through the shared pointer. Distinct prefixes separate
    // operations that look alike on the wire: the two Capacity rows both GET /v1/capacity, but
    // must arrive as /op8/v1/capacity and /op9/v1/capacity.
    sdk.cfg->OperationServers[ops[i].id] = {ze5api::ServerConfiguration{sdk.api.URL() + prefix, "", {}}};
  }
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    SCOPED_TRACE(op.id);
    // Earlier rows' requests have to be dropped first, because the check below expects exactly one
    // recorded request. The prefixes set up above are kept in the configuration, not in the
    // server, so they outlast this.
    sdk.api.Reset();
    const std::string prefix = "/op" + std::to_string(i);
    const std::string target = op.target;
    // The route is registered without the query: "/v1/audit?limit=100" becomes "/op7/v1/audit",
    // and a target without '?' is used whole because find then returns npos. Rows that must not
    // decode a 422 get the same well-formed body, so the difference in outcome comes from the
    // operation and not from the answer.
    sdk.api.On(op.method, prefix + target.substr(0, target.find('?')), fakes::Answer(422, R"({"detail":[]})"));

    Outcome out = op.call(*sdk.client, Context::Background());

    auto seen = sdk.api.Requests();
    // This must stop the test rather than just record a failure, since seen[0] is read next. It
    // also shows that a 422 answer does not cause a second attempt.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, op.method);
    // One comparison covers both the routing, through the prefix, and the path with its default
    // query.
    EXPECT_EQ(Target(seen[0]), prefix + op.target);
    EXPECT_EQ(seen[0].Header("Accept"), "application/json");
    if (op.body) {
      EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
      // front() and back() are undefined on an empty string, hence the assertion first. Only the
      // frame of the JSON is checked, an opening brace and a closing newline, so the fields of a
      // default-built model are not pinned here.
      ASSERT_FALSE(seen[0].body.empty());
      EXPECT_EQ(seen[0].body.front(), '{');
      EXPECT_EQ(seen[0].body.back(), '\n');
    } else {
      // This branch also covers POST, PUT and PATCH rows without a body, such as CreateNatGateway
      // and the Kubernetes proxies, so the header must depend on there being a body and not on the
      // method.
      EXPECT_FALSE(seen[0].HasHeader("Content-Type"));
      EXPECT_EQ(seen[0].body, "");
    }

    // An error status still has to hand the response back to the caller, next to a null value and
    // a set error.
    ASSERT_TRUE(out.response.has_value());
    EXPECT_EQ(out.response->status, 422);
    EXPECT_TRUE(out.value.is_null());
    const auto* ge = out.error.As<ze5api::GenericOpenAPIError>();
    ASSERT_NE(ge, nullptr);
    if (op.decodes422) {
      // Given a pointer, any_cast returns null for an empty or differently typed model instead of
      // throwing, so a mismatch shows up as an ordinary test failure.
      EXPECT_NE(std::any_cast<ze5api::HTTPValidationError>(&ge->Model()), nullptr);
      // Once a model is decoded, the error text must be something other than the bare status line;
      // the exact wording is left open.
      EXPECT_NE(ge->Error(), "422 Unprocessable Entity");
    } else {
      // Without decoding, the model stays empty although the answer had a suitable body, and the
      // message is just the status line.
      EXPECT_FALSE(ge->Model().has_value());
      EXPECT_EQ(ge->Error(), "422 Unprocessable Entity");
    }
  }
}

}  // namespace
}  // namespace ze5::sdktest
