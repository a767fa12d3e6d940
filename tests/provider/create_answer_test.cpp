// Creates the platform answers with a success that does not say what it made: an empty body,
// an object without its identity, a body cut short. The platform took the request, so the
// object may exist. Where the configuration names it (keypair, autoscaling group), it stays
// tracked under that name and the next apply replaces it; where the platform assigns the id,
// nothing can be tracked, and the error says the platform answered with a success, names the
// object by what was sent and how to import it. No state ever holds an empty identity.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "keypair_store.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

tf::Value Num(std::int64_t n) { return tf::Value::Number(n); }
tf::Value List(std::vector<tf::Value> items) { return tf::Value::List(tf::Type::String(), std::move(items)); }

// A success answer that names nothing: the body the platform sent, or none at all.
fakes::Answer Emptied(fakes::Answer a) {
  a.body.clear();
  return a;
}
// A success answer whose body stops after its first bytes, while its length announces all of it.
fakes::Answer Cut(fakes::Answer a) { return a.CutAfter(8); }

class CreateAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(h.Configure({{"factory_endpoint", tf::Value::String(h.fake.factory.URL())}}).HasError());
  }
  Harness h;
};

// Objects named by the configuration, answered with a success whose object lacks that name.
TEST_F(CreateAnswerTest, AnAnswerWithoutTheNameKeepsTheObjectTrackedUnderIt) {
  struct Case {
    const char* type;
    bool factory;
    std::string collection, object;
    Attrs config;
    const char* summary;
    const char* id;
    std::vector<const char*> bodies;
  };
  const Case cases[] = {
      {"ze5_keypair", false, "/v1/openstack/compute/v2.1/os-keypairs", "/v1/openstack/compute/v2.1/os-keypairs/k1",
       {{"name", Str("k1")}, {"public_key", Str("ssh-ed25519 AAAA k1")}}, "Error creating keypair", "k1",
       {"", "{}", R"({"keypair":{}})", R"({"keypair":{"name":"","fingerprint":"fp"}})"}},
      {"ze5_asg", true, "/v1/asgs", "/v1/asgs/web",
       {{"name", Str("web")}, {"flavor", Str("m1.small")}, {"image", Str("img")}, {"min", Num(1)}, {"max", Num(4)}},
       "Error creating autoscaling group", "web", {"", "{}", R"({"name":"","status":"creating"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    fakes::Server& server = c.factory ? h.fake.factory : h.fake.api;
    for (const char* body : c.bodies) {
      SCOPED_TRACE(body);
      server.Reset();
      server.On("POST", c.collection, {201, body});
      server.On("DELETE", c.object, {202});
      Step made = h.Create(c.type, h.ResourceConfig(c.type, c.config));
      ASSERT_THAT(Summaries(made.diags), ElementsAre(c.summary));
      // The resource's own words for an empty name, or the client's for an answer without the
      // object or a field it needs.
      EXPECT_THAT(made.diags[0].detail, ::testing::AnyOf(HasSubstr("without the"), HasSubstr("holds no \"keypair\" object"),
                                                         HasSubstr("lacks its \"")));
      ExpectTracked(h, c.type, made, Str(c.id));
      EXPECT_EQ(Attr(made.value, "name"), Str(c.id));

      Step gone = h.Destroy(c.type, made.value);
      EXPECT_FALSE(gone.diags.HasError()) << gone.diags.String();
      EXPECT_EQ(server.Requests("DELETE", c.object).size(), 1u);
    }
  }
}

// A keypair service that takes the create but whose answer is lost on the way: the keypair
// stays tracked, and the host's next apply (a replacement: delete, then create) ends with one
// keypair on the platform, tracked, and no conflict.
TEST_F(CreateAnswerTest, ABrokenKeypairAnswerConvergesAtTheNextApply) {
  const std::pair<const char*, std::function<fakes::Answer(fakes::Answer)>> breaks[] = {{"empty", Emptied},
                                                                                        {"cut", Cut}};
  for (const auto& [what, broken] : breaks) {
    SCOPED_TRACE(what);
    h.fake.api.Reset();
    e2e::KeypairStore keys(h.fake.api);
    keys.Serve("k1", "k1");
    h.fake.api.Alter("POST", e2e::kKeypairs, broken);
    const tf::Value config =
        h.ResourceConfig("ze5_keypair", {{"name", Str("k1")}, {"public_key", Str("ssh-ed25519 AAAA k1")}});

    Step made = h.Create("ze5_keypair", config);
    ASSERT_THAT(Summaries(made.diags), ElementsAre("Error creating keypair"));
    ExpectTracked(h, "ze5_keypair", made, Str("k1"));
    EXPECT_TRUE(keys.Has("k1"));

    // The host keeps it tainted: the next apply replaces it, a delete and then a create.
    Step gone = h.Destroy("ze5_keypair", made.value);
    EXPECT_FALSE(gone.diags.HasError()) << gone.diags.String();
    Step again = h.Create("ze5_keypair", config);
    EXPECT_FALSE(again.diags.HasError()) << again.diags.String();
    EXPECT_EQ(Attr(again.value, "id"), Str("k1"));
    EXPECT_EQ(keys.Size(), 1u);
    EXPECT_EQ(h.fake.api.Requests("POST", e2e::kKeypairs).size(), 2u);
    EXPECT_EQ(h.fake.api.Requests("DELETE", e2e::kKeypairs + "/k1").size(), 1u);
  }
}

// Objects whose id the platform assigns, answered with a success that holds no id (or nothing):
// a clear error that names what was sent and how to import it, and no state.
TEST_F(CreateAnswerTest, AnAnswerWithoutTheIdFailsNamingTheObjectAndItsImport) {
  struct Case {
    const char* type;
    std::string collection;
    Attrs config;
    const char* summary;
    const char* sent;
    std::string without_id;
    const char* id_form = "<id>";
  };
  const std::string os = "/v1/openstack/";
  const Case cases[] = {
      {"ze5_network", os + "network/v2.0/networks", {{"name", Str("web")}}, "Error creating network",
       R"(network "web")", R"({"network":{"name":"web"}})"},
      {"ze5_router", os + "network/v2.0/routers", {{"name", Str("edge")}}, "Error creating router",
       R"(router "edge")", R"({"router":{"name":"edge"}})"},
      {"ze5_security_group", os + "network/v2.0/security-groups", {{"name", Str("web")}},
       "Error creating security group", R"(security group "web")", R"({"security_group":{"name":"web"}})"},
      {"ze5_server", os + "compute/v2.1/servers",
       {{"name", Str("web")}, {"image_id", Str("img-1")}, {"flavor_id", Str("fl-1")}}, "Error creating server",
       R"(server "web")", R"({"server":{}})"},
      {"ze5_volume", os + "volume/v3/volumes", {{"name", Str("data")}, {"size_gb", Num(10)}}, "Error creating volume",
       R"(volume "data")", R"({"volume":{"name":"data"}})"},
      {"ze5_volume_snapshot", os + "volume/v3/snapshots", {{"volume_id", Str("vol-1")}, {"name", Str("snap")}},
       "Error creating volume snapshot", R"(volume snapshot "snap")", R"({"snapshot":{"name":"snap"}})"},
      {"ze5_volume_attachment", os + "compute/v2.1/servers/srv-1/os-volume_attachments",
       {{"server_id", Str("srv-1")}, {"volume_id", Str("vol-1")}}, "Error attaching volume",
       R"(attachment of the volume "vol-1" to the server "srv-1")", R"({"volumeAttachment":{"volumeId":"vol-1"}})",
       "<server_id>/<attachment_id>"},
      {"ze5_loadbalancer", os + "load-balancer/v2/lbaas/loadbalancers",
       {{"name", Str("web")}, {"vip_subnet_id", Str("sub-1")}}, "Error creating load balancer",
       R"(load balancer "web")", R"({"loadbalancer":{"name":"web"}})"},
      {"ze5_secret", os + "key-manager/v1/secrets", {{"name", Str("db")}, {"payload", Str("s3cret")}},
       "Error creating secret", R"(secret "db")", R"({"secret_ref":""})"},
      {"ze5_nat_gateway", "/v1/nat-gateways", {}, "Create NAT gateway", "NAT gateway", R"({"status":"pending"})"},
      {"ze5_dns_zone", "/v1/dns/zones", {{"name", Str("example.com.")}}, "Error creating DNS zone",
       R"(DNS zone "example.com.")", R"({"name":"example.com."})"},
      {"ze5_dns_record", "/v1/dns/zones/z1/recordsets",
       {{"zone_id", Str("z1")}, {"name", Str("www")}, {"type", Str("A")}, {"records", List({Str("192.0.2.1")})}},
       "Error creating DNS record", R"(DNS record "www" (A) in zone "z1")", R"({"name":"www"})",
       "<zone_id>/<record_id>"},
      {"ze5_edge_exposure", "/v1/edge/exposures",
       {{"name", Str("web")}, {"target_ip", Str("192.0.2.10")}, {"target_port", Num(443)}},
       "Error creating edge exposure", R"(edge exposure "web")", R"({"name":"web"})"},
      {"ze5_webhook", "/v1/webhooks", {{"url", Str("https://hooks.example/x")}, {"topics", List({Str("alarm")})}},
       "Error creating webhook", R"(webhook for "https://hooks.example/x")", R"({"url":"https://hooks.example/x"})"},
      {"ze5_budget", "/v1/budgets", {{"amount_cents", Num(5000)}}, "Error creating budget", "budget of 5000 cents",
       R"({"amount_cents":5000})"},
      {"ze5_credential", "/v1/credentials", {{"tier", Num(1)}, {"label", Str("ci")}}, "Error creating credential",
       R"(credential "ci")", R"({"label":"ci","client_id":"cid","client_secret":"csecret"})"},
      {"ze5_workload_identity", "/v1/workload-identity", {{"cluster_id", Str("c1")}}, "Create workload identity",
       R"(workload identity of the cluster "c1")", R"({"cluster_id":"c1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const tf::Value config = h.ResourceConfig(c.type, c.config);
    // The answer without the id, no body, and a whole answer cut after its first bytes.
    const fakes::Answer whole(201, c.without_id);
    for (const fakes::Answer& answer : {whole, fakes::Answer(201), Cut(whole)}) {
      SCOPED_TRACE(answer.body + (answer.cut_after >= 0 ? " (cut)" : ""));
      h.fake.api.Reset();
      h.fake.api.On("POST", c.collection, answer);
      Step made = h.Create(c.type, config);
      ASSERT_THAT(Summaries(made.diags), ElementsAre(c.summary));
      EXPECT_TRUE(made.value.IsNull()) << "a state without the id names nothing";
      const std::string& detail = made.diags[0].detail;
      EXPECT_THAT(detail, HasSubstr(std::string("so it may have made the ") + c.sent + ","));
      EXPECT_THAT(detail, HasSubstr("terraform import " + std::string(c.type) + ".<name> " + c.id_form));
      EXPECT_THAT(detail, ::testing::Not(HasSubstr("csecret"))) << "the answer's secret stays out of the error";
      EXPECT_EQ(h.fake.api.Requests("POST", c.collection).size(), 1u);
    }
  }
}

// `terraform import <address> ""` reaches the provider: the empty identifier is refused, for the
// types imported by id and by name alike, and nothing is imported.
TEST_F(CreateAnswerTest, AnEmptyImportIdentifierIsRefused) {
  for (const char* type : {"ze5_network", "ze5_credential", "ze5_server", "ze5_keypair", "ze5_bucket",
                           "ze5_edge_domain_verification", "ze5_asg", "ze5_cluster"}) {
    SCOPED_TRACE(type);
    Step imported = h.Import(type, "");
    EXPECT_THAT(Summaries(imported.diags), ::testing::Contains("Invalid import id"));
    EXPECT_TRUE(imported.diags.HasError());
    EXPECT_TRUE(h.fake.api.Requests().empty());
  }
}

}  // namespace
}  // namespace ze5::provider::testing
