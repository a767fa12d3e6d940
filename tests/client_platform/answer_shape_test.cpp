// Answers of the wrong shape: well-formed JSON that names another object, lacks the object or a
// field the resources act on, or holds one of another kind. Each is an error that names the
// object and the field (or both objects), marked as an answer that could not be read, so that a
// create the platform took stays tracked; keys nobody acts on may still be absent.
#include "client/dns.h"
#include "client/elasticity.h"
#include "client/irsa.h"
#include "client/keymanager.h"
#include "client/nat.h"
#include "client/openstack.h"
#include "client/typed.h"
#include "client/w7.h"

#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

// Plays scripted answers to typed client calls and compares the resulting error text or record.
// The first two tests fill tables of ShapeCase rows, which RunShapeCases runs one after another
// with both fake servers cleared before a row. ErrOf reduces results of different types to one
// Err, so that the rows can share a signature. The later tests script their routes by hand,
// because they look inside lists, check decoded values or expect some calls to succeed.
template <class T>
Err ErrOf(const Result<T>& r) {
  // A successful result becomes an empty Err, which tests as false. That is why a call that
  // wrongly succeeds is caught by the ASSERT_TRUE on the error.
  return r ? Err() : r.error();
}

using Run = std::function<Err(const Client&, const Context&)>;

// One row: a route with its scripted body, the call that should hit it, and the text its error
// must hold. Method and path have to match the request the call sends, or the scripted answer is
// never reached.
struct ShapeCase {
  const char* name;
  // Chooses the server that receives the route. Cluster and autoscaling group rows use the
  // factory, the others the API.
  Service service;
  const char* method;
  // The full path as sent. Rows for OpenStack services put kProxy in front themselves.
  std::string path;
  // The raw body, which need not be JSON: two rows serve a blank one.
  std::string answer;
  Run run;
  // Matched as a substring, so a row may give only the telling part, such as the two names without
  // the sentence around them.
  std::string error;  // what the error's text holds
};

// A fragment without braces or a name. A row adds both, as in {"name":"kube-other", + kCluster +
// }, so that the name is the only thing wrong with the answer.
const std::string kCluster = R"("phase":"Ready","workers":{"desired":2,"ready":2},"autoscaling":{"enabled":false})";
// The same kind of fragment for autoscaling groups: the row supplies the name and the braces.
const std::string kGroup = R"("min":1,"max":3,"desired":2,"status":"ACTIVE")";

// Takes the client separately from the platform, so it depends on the caller to pass one that is
// configured for these servers. The rows run in order and share that client.
void RunShapeCases(Platform& p, const std::vector<ShapeCase>& cases, const Client& client) {
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both servers are cleared, whichever one the row uses, so that a route left by an earlier row
    // can't answer this call.
    p.api.Reset();
    p.factory.Reset();
    // The status is 200 even for creates, so the error can only stem from the body and not from a
    // refusal.
    p.ServerOf(c.service).On(c.method, c.path, fakes::Answer(200, c.answer));
    Err e = c.run(client, Context::Background());
    // ASSERT leaves this function, so a row that returns no error also ends the table and the rows
    // after it don't run.
    ASSERT_TRUE(e);
    EXPECT_NE(e.text().find(c.error), std::string::npos) << e.text();
    // AsError finds a platform Error only where the platform itself refused. Here it accepted the
    // request, so a caller that looks for a status or code must find none.
    EXPECT_EQ(AsError(e), nullptr) << "a decoding failure, not the platform's refusal";
    // Callers tell "the platform did it, but the answer is unreadable" from other failures by this
    // mark, so the right wording alone is not enough.
    EXPECT_TRUE(IsUndecodedAnswer(e)) << e.text();
  }
}

// Identity is compared by what the object is addressed with: an id for volumes and zones, a name
// for clusters, groups and keypairs. A database has two parts, so "orders" with engine "mysql"
// still fails when "postgres" was asked for. Several answers hold nothing but the wrong identity,
// and the error must then name the mismatch rather than a lacking field.
TEST_F(OpsTest, AnAnswerForAnotherObjectNamesBoth) {
  RunShapeCases(p, {
      {"a cluster read", Service::Factory, "GET", "/v1/clusters/kube-shp", R"({"name":"kube-other",)" + kCluster + "}",
       [](const Client& c, const Context& x) { return ErrOf(c.ClusterGet(x, "kube-shp")); },
       "the platform answered with cluster \"kube-other\" when cluster \"kube-shp\" was asked for"},
      {"a cluster scale", Service::Factory, "PATCH", "/v1/clusters/kube-shp/scale", R"({"name":"kube-other"})",
       [](const Client& c, const Context& x) { return ErrOf(c.ClusterScale(x, "kube-shp", 3)); },
       "cluster \"kube-other\" when cluster \"kube-shp\" was asked for"},
      {"a cluster create", Service::Factory, "POST", "/v1/clusters", R"({"name":"kube-other"})",
       [](const Client& c, const Context& x) {
         // A create has no id to compare yet, so the name in the request, "kube-shp", is what the
         // answer is held against.
         ClusterCreateRequest req;
         req.Name = "kube-shp";
         return ErrOf(c.ClusterCreate(x, req));
       },
       "cluster \"kube-other\" when cluster \"kube-shp\" was asked for"},
      {"a cluster's autoscaling", Service::Factory, "PATCH", "/v1/clusters/kube-shp/autoscaling",
       R"({"name":"kube-other","autoscaling":{"enabled":true}})",
       [](const Client& c, const Context& x) { return ErrOf(c.ClusterSetAutoscaling(x, "kube-shp", true, 1, 2)); },
       "cluster \"kube-other\" when cluster \"kube-shp\" was asked for"},
      {"a group update", Service::Factory, "PATCH", "/v1/asgs/g1", R"({"name":"g2",)" + kGroup + "}",
       [](const Client& c, const Context& x) { return ErrOf(c.AsgUpdate(x, "g1", 1, 3, 2)); },
       "autoscaling group \"g2\" when autoscaling group \"g1\" was asked for"},
      {"a zone read", Service::API, "GET", "/v1/dns/zones/z1", R"({"id":"z2","name":"a.test.","status":"ACTIVE"})",
       [](const Client& c, const Context& x) { return ErrOf(c.DNSZoneGet(x, "z1")); },
       "DNS zone \"z2\" when DNS zone \"z1\" was asked for"},
      {"a zone create", Service::API, "POST", "/v1/dns/zones", R"({"id":"z9","name":"other.test."})",
       [](const Client& c, const Context& x) { return ErrOf(c.DNSZoneCreate(x, "a.test", "", "", 0)); },
       "DNS zone \"other.test.\" when DNS zone \"a.test\" was asked for"},
      {"a record set update", Service::API, "PATCH", "/v1/dns/zones/z1/recordsets/r1", R"({"id":"r2"})",
       [](const Client& c, const Context& x) { return ErrOf(c.DNSRecordUpdate(x, "z1", "r1", {"192.0.2.1"}, 0, "")); },
       "DNS record set \"r2\" when DNS record set \"r1\" was asked for"},
      {"an exposure's domain claim", Service::API, "POST", "/v1/edge/exposures/e1/domain", R"({"id":"e2"})",
       [](const Client& c, const Context& x) { return ErrOf(c.EdgeDomainClaim(x, "e1", "d.test")); },
       "edge exposure \"e2\" when edge exposure \"e1\" was asked for"},
      {"a NAT gateway read", Service::API, "GET", "/v1/nat-gateways/n1", R"({"id":"n2","status":"ACTIVE"})",
       [](const Client& c, const Context& x) { return ErrOf(c.NatGatewayGet(x, "n1")); },
       "NAT gateway \"n2\" when NAT gateway \"n1\" was asked for"},
      {"a volume read", Service::API, "GET", kProxy + "volume/v3/volumes/v1",
       R"({"volume":{"id":"v2","size":10,"status":"available"}})",
       [](const Client& c, const Context& x) { return ErrOf(c.VolumeGet(x, "v1")); },
       "volume \"v2\" when volume \"v1\" was asked for"},
      {"a keypair read", Service::API, "GET", kProxy + "compute/v2.1/os-keypairs/k1", R"({"keypair":{"name":"k2"}})",
       [](const Client& c, const Context& x) { return ErrOf(c.KeypairGet(x, "k1")); },
       "keypair \"k2\" when keypair \"k1\" was asked for"},
      {"a database read", Service::API, "GET", "/v1/databases/postgres/orders",
       R"({"name":"invoices","engine":"postgres","size_gb":10,"replicas":1,"status":"ready"})",
       [](const Client& c, const Context& x) { return ErrOf(c.DatabaseGet(x, "postgres", "orders")); },
       "database \"invoices\" when database \"orders\" was asked for"},
      {"a database of another engine", Service::API, "GET", "/v1/databases/postgres/orders",
       R"({"name":"orders","engine":"mysql","size_gb":10,"replicas":1,"status":"ready"})",
       [](const Client& c, const Context& x) { return ErrOf(c.DatabaseGet(x, "postgres", "orders")); },
       "database engine \"mysql\" when database engine \"postgres\" was asked for"},
  }, *client);
}

// The wording depends on where the gap lies. A blank body reads like {} and lacks its first
// required key. For a wrapped object, {} "holds no" wrapper, while {"network":{}} has the wrapper
// and lacks the "id" inside it. Nested keys are given as a path: without the count it is
// "workers.desired" that is lacking, and with "2" in quotes the same path is reported as string,
// not a number.
TEST_F(OpsTest, AReadWithoutWhatTheResourceActsOnNamesTheFieldAndTheObject) {
  RunShapeCases(p, {
      {"a cluster answered with {}", Service::Factory, "GET", "/v1/clusters/k1", "{}",
       [](const Client& c, const Context& x) { return ErrOf(c.ClusterGet(x, "k1")); },
       "the answer for cluster \"k1\" lacks its \"name\""},
      {"a cluster answered with a blank body", Service::Factory, "GET", "/v1/clusters/k1", " \n",
       [](const Client& c, const Context& x) { return ErrOf(c.ClusterGet(x, "k1")); },
       "the answer for cluster \"k1\" lacks its \"name\""},
      {"a cluster without its worker count", Service::Factory, "GET", "/v1/clusters/k1",
       R"({"name":"k1","phase":"Ready","workers":{"ready":2},"autoscaling":{"enabled":false}})",
       [](const Client& c, const Context& x) { return ErrOf(c.ClusterGet(x, "k1")); },
       "the answer for cluster \"k1\" lacks its \"workers.desired\""},
      {"a cluster's worker count as text", Service::Factory, "GET", "/v1/clusters/k1",
       R"({"name":"k1","phase":"Ready","workers":{"desired":"2"},"autoscaling":{"enabled":false}})",
       [](const Client& c, const Context& x) { return ErrOf(c.ClusterGet(x, "k1")); },
       "holds \"workers.desired\" as string, not a number"},
      {"a group without its desired count", Service::Factory, "GET", "/v1/asgs/g1",
       R"({"name":"g1","min":1,"max":3,"status":"ACTIVE"})",
       [](const Client& c, const Context& x) { return ErrOf(c.AsgGet(x, "g1")); },
       "the answer for autoscaling group \"g1\" lacks its \"desired\""},
      {"a group create answered with {}", Service::Factory, "POST", "/v1/asgs", "{}",
       [](const Client& c, const Context& x) {
         // The answer {} can't say which group it is about, so the "g1" in the error has to come
         // from this request.
         AsgCreateRequest req;
         req.Name = "g1";
         return ErrOf(c.AsgCreate(x, req));
       },
       "the answer for autoscaling group \"g1\" lacks its \"name\""},
      {"a zone without its name", Service::API, "GET", "/v1/dns/zones/z1", R"({"id":"z1","status":"ACTIVE"})",
       [](const Client& c, const Context& x) { return ErrOf(c.DNSZoneGet(x, "z1")); },
       "the answer for DNS zone \"z1\" lacks its \"name\""},
      {"an exposure answered with a blank body", Service::API, "GET", "/v1/edge/exposures/e1", "",
       [](const Client& c, const Context& x) { return ErrOf(c.EdgeExposureGet(x, "e1")); },
       "the answer for edge exposure \"e1\" lacks its \"id\""},
      {"a workload identity without its cluster", Service::API, "GET", "/v1/workload-identity/w1",
       R"({"id":"w1","status":"ACTIVE"})",
       [](const Client& c, const Context& x) { return ErrOf(c.WorkloadIdentityGet(x, "w1")); },
       "the answer for workload identity \"w1\" lacks its \"cluster_id\""},
      {"a secret without its name", Service::API, "GET", kProxy + "key-manager/v1/secrets/s1", R"({"status":"ACTIVE"})",
       [](const Client& c, const Context& x) { return ErrOf(c.SecretGet(x, "s1")); },
       "the answer for secret \"s1\" lacks its \"name\""},
      {"a network answered with an empty network", Service::API, "GET", kProxy + "network/v2.0/networks/n1",
       R"({"network":{}})", [](const Client& c, const Context& x) { return ErrOf(c.NetworkGet(x, "n1")); },
       "the answer for network \"n1\" lacks its \"id\""},
      {"a volume answered with {}", Service::API, "GET", kProxy + "volume/v3/volumes/v1", "{}",
       [](const Client& c, const Context& x) { return ErrOf(c.VolumeGet(x, "v1")); },
       "the answer for volume \"v1\" holds no \"volume\" object"},
      {"a security group without its rules", Service::API, "GET", kProxy + "network/v2.0/security-groups/g1",
       R"({"security_group":{"id":"g1","name":"web"}})",
       [](const Client& c, const Context& x) { return ErrOf(c.SecurityGroupGet(x, "g1")); },
       "the answer for security group \"g1\" lacks its \"security_group_rules\""},
      {"a database without its size", Service::API, "GET", "/v1/databases/postgres/orders",
       R"({"name":"orders","engine":"postgres","replicas":1,"status":"ready"})",
       [](const Client& c, const Context& x) { return ErrOf(c.DatabaseGet(x, "postgres", "orders")); },
       "the answer for database \"orders\" lacks its \"size_gb\""},
  }, *client);
}

// The objects shown only in a list: the one asked for is checked, the others are left alone.
TEST_F(OpsTest, AListedObjectIsCheckedWhenItIsTheOneAskedFor) {
  // The set "r0" comes first and holds only an id. If the whole list were checked, the error would
  // be about "r0"; it must be about "r1", which has everything but its "ttl".
  p.api.On("GET", "/v1/dns/zones/z1/recordsets",
           fakes::Answer(200, R"({"recordsets":[{"id":"r0"},{"id":"r1","name":"www.a.test.","type":"A",)"
                              R"("records":["192.0.2.1"],"status":"ACTIVE"}]})"));
  Err e = ErrOf(client->DNSRecordGet(ctx, "z1", "r1"));
  ASSERT_TRUE(e);
  // The full text is compared here, so anything added before or after the sentence fails the test.
  EXPECT_EQ(e.text(), "the answer for DNS record set \"r1\" lacks its \"ttl\"");
  p.api.On("GET", "/v1/webhooks", fakes::Answer(200, R"({"webhooks":[{"id":"w1","topics":[],"enabled":true}]})"));
  EXPECT_EQ(ErrOf(client->WebhookGet(ctx, "w1")).text(), "the answer for webhook \"w1\" lacks its \"url\"");
  // Budgets carry their id under "budget_id", and that key is what "b1" has to be matched with.
  p.api.On("GET", "/v1/budgets", fakes::Answer(200, R"({"budgets":[{"budget_id":"b1","currency":"EUR"}]})"));
  EXPECT_EQ(ErrOf(client->BudgetGet(ctx, "b1")).text(), "the answer for budget \"b1\" lacks its \"amount_cents\"");
  // The one asked for is second in the list and has only a name, which is enough for a bucket.
  p.api.On("GET", "/v1/object-storage/buckets", fakes::Answer(200, R"({"buckets":[{"name":"other"},{"name":"logs"}]})"));
  auto bucket = client->BucketGet(ctx, "logs");
  ASSERT_TRUE(bucket) << bucket.error().text();
  // Two layers are tested: the outer result says that the call worked, the inner optional that the
  // bucket was found.
  ASSERT_TRUE(bucket->has_value());
  EXPECT_EQ((*bucket)->Name, "logs");

  // A record set that is not the one asked for may lack anything.
  auto other = client->DNSRecordGet(ctx, "z1", "r9");
  // The record set route from the start of the test is still in place, since nothing here resets
  // the server. Neither "r0" nor "r1" is complete, yet the call succeeds because neither is "r9".
  ASSERT_TRUE(other) << other.error().text();
  // An id that isn't in the list gives an empty optional, not an error.
  EXPECT_FALSE(other->has_value());
}

// What nobody acts on may be absent, and a DNS name may come back in another spelling.
TEST_F(OpsTest, MinimalAnswersDecode) {
  // Together with the name, kCluster is all this read needs. The version is not part of it.
  p.factory.On("GET", "/v1/clusters/k1", fakes::Answer(200, R"({"name":"k1",)" + kCluster + "}"));
  auto k = client->ClusterGet(ctx, "k1");
  ASSERT_TRUE(k) << k.error().text();
  EXPECT_EQ(k->Workers.Desired, 2);
  // An absent version stays empty rather than turning into an empty string, so a caller can tell
  // the two apart.
  EXPECT_FALSE(k->Version.has_value());
  // "A.Test." answers a request for "a.test": neither letter case nor the final dot counts as a
  // difference. The table above shows the limit, where "other.test." is refused for the same
  // request.
  p.api.On("POST", "/v1/dns/zones", fakes::Answer(201, R"({"id":"z1","name":"A.Test."})"));
  auto z = client->DNSZoneCreate(ctx, "a.test", "", "", 0);
  ASSERT_TRUE(z) << z.error().text();
  EXPECT_EQ(z->ID, "z1");
  // Id, size and status are enough for a volume. Its attachments, type and times may all be
  // missing.
  p.api.On("GET", kProxy + "volume/v3/volumes/v1", fakes::Answer(200, R"({"volume":{"id":"v1","size":10,"status":"in-use"}})"));
  auto v = client->VolumeGet(ctx, "v1");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->SizeGB, 10);
}

// A value of another kind names its key, nested ones their path.
TEST_F(OpsTest, AValueOfAnotherKindNamesItsKey) {
  // Only "ready" is wrong here, a string where an integer belongs. The required "desired" is in
  // order, so the error comes from decoding the field and not from the check for required ones.
  p.factory.On("GET", "/v1/clusters/k1",
               fakes::Answer(200, R"({"name":"k1","phase":"Ready","workers":{"desired":2,"ready":"2"},)"
                                  R"("autoscaling":{"enabled":false}})"));
  Err e = ErrOf(client->ClusterGet(ctx, "k1"));
  ASSERT_TRUE(e);
  // The keys are chained from the outside in, "workers" and then "ready", each followed by a
  // colon. This differs from the dotted "workers.desired" in the errors about required fields, so
  // code that searches the text has to know both forms.
  EXPECT_NE(e.text().find(R"("workers": "ready": cannot decode string into an integer field)"), std::string::npos) << e.text();
}

}  // namespace
}  // namespace ze5::client::testing
