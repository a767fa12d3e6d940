// ze5_workload_identity through the engine against the fake platform: the create body and the
// state from its answer, the read that drops a configuration gone elsewhere, the delete whose
// 404 is an error, the update that stores the plan, and the import that fetches the object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "replace_only.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

constexpr const char* kType = "ze5_workload_identity";
const std::string kIdentities = "/v1/workload-identity";
// Ends in the same "wi-1" that Identity() answers with and State() holds, so the three must change
// together or the requests miss their routes.
const std::string kIdentity = kIdentities + "/wi-1";

// The platform's answer for one configuration. Its fields repeat the literals in State(), and the
// tests compare whole values, so a field edited here must be edited there too. project_id is the
// exception: the answer carries it and State() does not list it.
Json Identity(const std::string& status = "PENDING") {
  return {{"id", "wi-1"},
          {"project_id", "p1"},
          {"cluster_id", "k8s-7"},
          {"issuer_url", "https://oidc.ze5.cloud/k8s-7"},
          {"status", status},
          {"created_at", "2026-12-16T12:00:00Z"}};
}

class WorkloadIdentityTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
  // unconfigured provider.
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }
  tf::Value Config(const char* cluster = "k8s-7") { return h.ResourceConfig(kType, {{"cluster_id", Str(cluster)}}); }
  tf::Value State(const char* status = "PENDING", tf::Value issuer = Str("https://oidc.ze5.cloud/k8s-7")) {
    return h.ResourceConfig(kType, {{"id", Str("wi-1")},
                                    {"cluster_id", Str("k8s-7")},
                                    {"issuer_url", std::move(issuer)},
                                    {"status", Str(status)},
                                    {"created_at", Str("2026-12-16T12:00:00Z")}});
  }
  // GoogleTest builds a new fixture for each test, so routes and recorded requests do not carry
  // over from one test to the next.
  Harness h;
};

TEST_F(WorkloadIdentityTest, CreateSendsTheClusterOnlyAndStoresTheAnswer) {
  h.fake.api.On("POST", kIdentities, {201, Identity().dump()});
  Step made = h.Create(kType, Config());
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  // Config() gives only the cluster, so the id, issuer, status and creation time in this value can
  // only have come from the answer.
  EXPECT_EQ(made.value, State());
  auto sent = h.fake.api.Requests("POST", kIdentities);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"cluster_id", "k8s-7"}}));
  // No wait for the status.
  EXPECT_EQ(h.fake.api.Requests().size(), 1u);

  // The second row is a success status without an id. It has to end as an error, because without
  // an id there is nothing to read, delete or import by later.
  ExpectCallFailures(h, "POST", kIdentities,
                     {{{404, R"({"message":"cluster k8s-9 not found"})"}, "cluster k8s-9 not found (HTTP 404)"},
                      {{201, R"({"cluster_id":"k8s-9"})"},
                       "workload identity created but the platform returned no id\n\nThe platform answered the "
                       "create with a success status, so it may have made the workload identity of the cluster "
                       "\"k8s-9\", but its answer could not be read and its id is not known: nothing was stored, and "
                       "Terraform does not track it. Find its id (GET /v1/workload-identity lists the configurations "
                       "with their clusters) and bring it under management with \"terraform import "
                       "ze5_workload_identity.<name> <id>\", or delete it on the platform, before applying again; "
                       "otherwise the next apply makes a second one."}},
                     "Create workload identity", [&] { return h.Create(kType, Config("k8s-9")); });
}

TEST_F(WorkloadIdentityTest, ReadRefreshesDropsTheGoneAndReportsFailures) {
  // The prior state says PENDING and the answer ACTIVE, so a read that merely kept its prior value
  // would fail the comparison.
  h.fake.api.On("GET", kIdentity, {200, Identity("ACTIVE").dump()});
  Step read = h.Read(kType, State());
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(read.value, State("ACTIVE"));

  h.fake.api.Reset();
  h.fake.api.On("GET", kIdentity, {404, R"({"detail":"workload identity not found"})"});
  Step gone = h.Read(kType, State());
  // Empty() is stricter than having no error: a warning would fail here too. The null value takes
  // the resource out of state, so a later plan creates it again.
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());

  ExpectCallFailures(h, "GET", kIdentity, {{{500, R"({"message":"identity plane down"})"}, "identity plane down (HTTP 500)"}},
                     "Read workload identity", [&] { return h.Read(kType, State()); }, State());
}

TEST_F(WorkloadIdentityTest, DeleteFailsEvenWhenAlreadyGoneAndKeepsTheState) {
  h.fake.api.On("DELETE", kIdentity, {204});
  Step done = h.Destroy(kType, State());
  EXPECT_TRUE(done.diags.Empty()) << done.diags.String();
  EXPECT_TRUE(done.value.IsNull());

  // A 404 is handled like a 500 here, unlike in a read, where it quietly drops the resource. Both
  // must leave the state whole, so that Terraform still tracks the configuration.
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kIdentity, {status, R"({"message":"x"})"});
    Step failed = h.Destroy(kType, State());
    ASSERT_THAT(Summaries(failed.diags), ElementsAre("Delete workload identity"));
    EXPECT_EQ(failed.diags[0].detail, "x (HTTP " + std::to_string(status) + ")");
    EXPECT_EQ(failed.value, State());
    // One request means that neither status is retried. The count depends on the Reset() above, as
    // the earlier successful delete went to the same path.
    EXPECT_EQ(h.fake.api.Requests("DELETE", kIdentity).size(), 1u);
  }
}

TEST_F(WorkloadIdentityTest, ClusterChangeReplacesAndAnUpdateStoresThePlanWithoutUnknowns) {
  // The last column lists the attributes that force a replacement: none for k8s-7 to k8s-7,
  // cluster_id for k8s-7 to k8s-8.
  ExpectReplacePlans(h, kType, {
      {"same cluster", State(), Config(), {}},
      {"other cluster", State(), Config("k8s-8"), {tf::Path::Root("cluster_id")}},
  });

  // An update forced past the plan sends nothing; what the plan did not know keeps its prior value.
  const tf::Value planned = h.ResourceConfig(kType, {{"id", Str("wi-1")},
                                                     {"cluster_id", Str("k8s-7")},
                                                     {"issuer_url", tf::Value::Unknown(tf::Type::String())},
                                                     {"status", tf::Value::Unknown(tf::Type::String())},
                                                     {"created_at", Str("2026-12-16T12:00:00Z")}});
  // The prior status is ACTIVE rather than State()'s default PENDING, which shows that the unknown
  // status was filled from the prior state.
  Step up = h.Apply(kType, State("ACTIVE"), planned, Config());
  ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
  EXPECT_EQ(up.value, State("ACTIVE"));
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

TEST_F(WorkloadIdentityTest, ImportFetchesTheWholeConfiguration) {
  h.fake.api.On("GET", kIdentity, {200, Identity("ACTIVE").dump()});
  Step imported = h.Import(kType, "wi-1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  EXPECT_EQ(imported.value, State("ACTIVE"));

  h.fake.api.Reset();
  // The slash in the id must be sent as %2F; sent raw, it would split the id into two path
  // segments and miss this route.
  h.fake.api.On("GET", kIdentities + "/wi%2F2", {404, R"({"detail":"workload identity not found"})"});
  Step unknown = h.Import(kType, "wi/2");
  ASSERT_THAT(Summaries(unknown.diags), ElementsAre("Import workload identity"));
  // A 404 on import gets its own text, with the id as the user typed it, in place of the
  // platform's detail and the HTTP suffix that the 503 below keeps.
  EXPECT_EQ(unknown.diags[0].detail, "workload identity wi/2 not found");
  EXPECT_TRUE(unknown.value.IsNull());

  // No Reset() is needed first, since this route has a different path from the one above.
  h.fake.api.On("GET", kIdentity, {503, R"({"message":"busy"})"});
  Step failed = h.Import(kType, "wi-1");
  ASSERT_THAT(Summaries(failed.diags), ElementsAre("Import workload identity"));
  EXPECT_EQ(failed.diags[0].detail, "busy (HTTP 503)");
  EXPECT_TRUE(failed.value.IsNull());
}

}  // namespace
}  // namespace ze5::provider::testing
