// Autoscaling groups and clusters of the cluster factory against the fake platform.
#include "client/elasticity.h"

#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

// A group with both kinds of absence: cooldown_until and scale_in_alarm are null, while the second
// member has no created_at key at all. ExpectAsg repeats these values, so the two must change
// together.
constexpr const char* kAsg = R"({"name":"web","project_id":"proj-1","min":1,"max":5,"desired":2,"current":2,
  "status":"active","degraded":["image missing"],"cooldown_until":null,"flavor":"m1.small","image":"ubuntu-24",
  "network_id":"net-1","health_check":{"type":"tcp","port":22},"lb_pool_id":"pool-1","lb_pool_member_port":8080,
  "scale_out_alarm":"cpu-high","scale_in_alarm":null,"cooldown_seconds":300,
  "members":[{"id":"srv-1","name":"web-1","state":"healthy","nova_status":"ACTIVE","tcp_fails":0,
              "created_at":"2026-03-01T10:00:00Z"},
             {"id":"srv-2","name":"web-2","state":"probing","nova_status":"BUILD","tcp_fails":2}],
  "created_by":"user-9","created_at":"2026-03-01T09:00:00Z"})";

// A cluster still being provisioned: version, endpoint, created and the autoscaling maximum are
// null, and one of three workers is ready. The get case below uses the opposite state.
constexpr const char* kCluster = R"({"name":"k1","namespace":"tenant-acme","version":null,"endpoint":null,
  "phase":"Provisioning","workers":{"desired":3,"ready":1},"autoscaling":{"enabled":true,"min":1,"max":null},
  "created":null,"control_plane_ready":false,"machine_deployment":"k1-md-0"})";

// Groups and clusters are addressed by name, not by an id, so the odd segment stands where the
// name goes.
const std::string kAsgPath = std::string("/v1/asgs/") + kOddSeg;
const std::string kClusterPath = std::string("/v1/clusters/") + kOddSeg;

// Checks a decoded group against kAsg. The name is a parameter because the get case receives the
// same record renamed to kOddID.
void ExpectAsg(const Asg& a, const std::string& name = "web") {
  EXPECT_EQ(a.Name, name);
  EXPECT_EQ(a.ProjectID, "proj-1");
  EXPECT_EQ(a.Min, 1);
  EXPECT_EQ(a.Max, 5);
  EXPECT_EQ(a.Desired, 2);
  EXPECT_EQ(a.Current, 2);
  EXPECT_EQ(a.Status, "active");
  // The parentheses keep the macro from splitting its arguments at a comma should the braces ever
  // hold a second entry.
  EXPECT_EQ(a.Degraded, (std::vector<std::string>{"image missing"}));
  // A null time becomes an empty optional, so a group without a cooldown can be told from one
  // whose text is empty.
  EXPECT_FALSE(a.CooldownUntil.has_value());
  EXPECT_EQ(a.Flavor, "m1.small");
  EXPECT_EQ(a.Image, "ubuntu-24");
  EXPECT_EQ(a.NetworkID, "net-1");
  EXPECT_EQ(a.HealthCheck.Type, "tcp");
  EXPECT_EQ(a.HealthCheck.Port, 22);
  EXPECT_EQ(a.LbPoolID, "pool-1");
  EXPECT_EQ(a.LbPoolMemberPort, 8080);
  EXPECT_EQ(a.ScaleOutAlarm, "cpu-high");
  EXPECT_FALSE(a.ScaleInAlarm.has_value());
  EXPECT_EQ(a.CooldownSeconds, 300);
  // Guards the indexing below; with fewer than two members those reads would run past the end of
  // the vector.
  ASSERT_EQ(a.Members.size(), 2u);
  EXPECT_EQ(a.Members[0].ID, "srv-1");
  EXPECT_EQ(a.Members[0].Name, "web-1");
  EXPECT_EQ(a.Members[0].State, "healthy");
  EXPECT_EQ(a.Members[0].NovaStatus, "ACTIVE");
  EXPECT_EQ(a.Members[0].CreatedAt, "2026-03-01T10:00:00Z");
  EXPECT_EQ(a.Members[1].TCPFails, 2);
  EXPECT_EQ(a.CreatedBy, "user-9");
  EXPECT_EQ(a.CreatedAt, "2026-03-01T09:00:00Z");
}

// Checks a decoded cluster against kCluster. The null fields must come out as empty optionals, and
// Autoscaling shows that one bound can be set while the other is not.
void ExpectCluster(const Cluster& c, const std::string& name = "k1") {
  EXPECT_EQ(c.Name, name);
  EXPECT_EQ(c.Namespace, "tenant-acme");
  EXPECT_FALSE(c.Version.has_value());
  EXPECT_FALSE(c.Endpoint.has_value());
  EXPECT_EQ(c.Phase, "Provisioning");
  EXPECT_EQ(c.Workers.Desired, 3);
  EXPECT_EQ(c.Workers.Ready, 1);
  EXPECT_TRUE(c.Autoscaling.Enabled);
  EXPECT_EQ(c.Autoscaling.Min, 1);
  EXPECT_FALSE(c.Autoscaling.Max.has_value());
  EXPECT_FALSE(c.Created.has_value());
  EXPECT_FALSE(c.ControlPlaneReady);
  EXPECT_EQ(c.MachineDeployment, "k1-md-0");
}

// Sets just the five required fields and leaves each optional unset. The first create case expects
// exactly these five keys in the body, so a value added here would break it.
AsgCreateRequest Minimal() {
  AsgCreateRequest r;
  r.Name = "web";
  r.Flavor = "m1.small";
  r.Image = "ubuntu-24";
  r.Min = 1;
  r.Max = 3;
  return r;
}

// Builds on Minimal and sets each optional, two of them to values that are easily mistaken for
// unset.
AsgCreateRequest Full() {
  AsgCreateRequest r = Minimal();
  // Empty but given. The expected body contains "network":"", so the client must decide by whether
  // the optional has a value and not by whether the string is empty.
  r.Network = "";
  // A desired size of 0 must be sent as "desired":0; a test for non-zero would drop it and leave
  // the size to the service.
  r.Desired = 0;
  // This holds a real newline, which the JSON encoder writes as a backslash and an n. The expected
  // body is a raw string, so it shows those two characters.
  r.UserData = "#cloud-config\n";
  // The unset port is omitted from the nested object too, giving {"type":"tcp"} and not a null
  // port.
  r.HealthCheck = AsgHealthCheck{"tcp", std::nullopt};
  r.LbPoolID = "pool-1";
  r.LbPoolMemberPort = 8080;
  r.ScaleOutAlarm = "cpu-high";
  r.ScaleInAlarm = "cpu-low";
  r.CooldownSeconds = 120;
  return r;
}

// The table covers groups first and then clusters. Cases with optional arguments check the sent
// body above all, because a key left out and a key set to 0 ask the service for different things.
TEST_F(OpsTest, FactoryOperations) {
  RunCases({
      {"group create with the required fields only, in field order", Service::Factory, "POST", "/v1/asgs",
       {201, kAsg},
       [](const Client& c, const Context& ctx) {
         auto r = c.AsgCreate(ctx, Minimal());
         ASSERT_TRUE(r) << r.error().text();
         ExpectAsg(*r);
       },
       R"({"name":"web","flavor":"m1.small","image":"ubuntu-24","min":1,"max":3})", "", true},
      {"group create sends given optionals even when 0 or empty", Service::Factory, "POST", "/v1/asgs", {201, kAsg},
       [](const Client& c, const Context& ctx) { ASSERT_TRUE(c.AsgCreate(ctx, Full())); },
       R"({"name":"web","flavor":"m1.small","image":"ubuntu-24","network":"","min":1,"max":3,"desired":0,)"
       R"("user_data":"#cloud-config\n","health_check":{"type":"tcp"},"lb_pool_id":"pool-1",)"
       R"("lb_pool_member_port":8080,"scale_out_alarm":"cpu-high","scale_in_alarm":"cpu-low","cooldown_seconds":120})",
       "", true},
      {"group get", Service::Factory, "GET", kAsgPath, {200, AnsweredFor(kAsg, nullptr, kOddID, "name")},
       [](const Client& c, const Context& ctx) {
         // AnsweredFor is told to use "name" here, since that is the key that identifies a group.
         // The name must reach the service as the encoded segment in kAsgPath.
         auto r = c.AsgGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         ExpectAsg(*r, kOddID);
       }},
      {"group get keeps a 404 an error", Service::Factory, "GET", kAsgPath, {404, R"({"detail":"asg not found"})"},
       [](const Client& c, const Context& ctx) {
         // A missing group is reported as an error with status 404, not as a successful result
         // without a value.
         auto r = c.AsgGet(ctx, kOddID);
         ASSERT_FALSE(r);
         EXPECT_EQ(PlatformError(r.error()).Status, 404);
       }},
      {"group update with only a maximum", Service::Factory, "PATCH", kAsgPath,
       {200, AnsweredFor(kAsg, nullptr, kOddID, "name")},
       [](const Client& c, const Context& ctx) { ASSERT_TRUE(c.AsgUpdate(ctx, kOddID, std::nullopt, 7, std::nullopt)); },
       R"({"max":7})", "", true},
      {"group update with all three", Service::Factory, "PATCH", kAsgPath,
       {200, AnsweredFor(kAsg, nullptr, kOddID, "name")},
       [](const Client& c, const Context& ctx) { ASSERT_TRUE(c.AsgUpdate(ctx, kOddID, 0, 4, 2)); },
       R"({"min":0,"max":4,"desired":2})"},
      {"group update with nothing sends the empty object", Service::Factory, "PATCH", kAsgPath,
       {200, AnsweredFor(kAsg, nullptr, kOddID, "name")},
       [](const Client& c, const Context& ctx) {
         // With no field given the client still sends the PATCH, with an empty object as its body;
         // it neither skips the call nor refuses it.
         ASSERT_TRUE(c.AsgUpdate(ctx, kOddID, std::nullopt, std::nullopt, std::nullopt));
       },
       "{}", "", true},
      {"group delete", Service::Factory, "DELETE", kAsgPath, {202},
       [](const Client& c, const Context& ctx) {
         // Deletion is answered with 202, meaning accepted and perhaps not finished. The client
         // counts that as success and does not insist on 204.
         auto s = c.AsgDelete(ctx, kOddID);
         EXPECT_TRUE(s) << s.error().text();
       }},
      {"cluster create with only a name", Service::Factory, "POST", "/v1/clusters", {201, kCluster},
       [](const Client& c, const Context& ctx) {
         ClusterCreateRequest req;
         req.Name = "k1";
         auto r = c.ClusterCreate(ctx, req);
         ASSERT_TRUE(r) << r.error().text();
         ExpectCluster(*r);
       },
       R"({"name":"k1"})", "", true},
      {"cluster create with everything, in field order", Service::Factory, "POST", "/v1/clusters", {201, kCluster},
       [](const Client& c, const Context& ctx) {
         // The values are positional: name, version, control plane replicas, worker count, flavor,
         // image. Reordering the struct's fields would put them under the wrong keys, and swapping
         // two of the same type would still compile. The worker count of 0 must be sent.
         ClusterCreateRequest req{"k1", "v1.30.2", 3, 0, "m1.large", "capi-ubuntu"};
         ASSERT_TRUE(c.ClusterCreate(ctx, req));
       },
       R"({"name":"k1","version":"v1.30.2","cp_replicas":3,"worker_count":0,"flavor":"m1.large","image":"capi-ubuntu"})",
       "", true},
      {"cluster get", Service::Factory, "GET", kClusterPath,
       {200, R"({"name":"a/b c","phase":"Ready","version":"v1.30.2","endpoint":"https://k1.k8s.example:6443","created":"2026-03-01",
                 "control_plane_ready":true,"workers":{"desired":2,"ready":2},"autoscaling":{"enabled":false}})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.ClusterGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         // Comparing an optional with a plain value also proves it is set, because an empty
         // optional equals no value.
         EXPECT_EQ(r->Version, "v1.30.2");
         EXPECT_EQ(r->Endpoint, "https://k1.k8s.example:6443");
         EXPECT_EQ(r->Created, "2026-03-01");
         EXPECT_TRUE(r->ControlPlaneReady);
         EXPECT_EQ(r->Workers.Ready, 2);
         EXPECT_FALSE(r->Autoscaling.Enabled);
         // The answer's autoscaling object has only "enabled", and machine_deployment is absent
         // altogether. Missing keys give empty optionals just as nulls do in kCluster.
         EXPECT_FALSE(r->Autoscaling.Min.has_value());
         EXPECT_FALSE(r->MachineDeployment.has_value());
       }},
      {"cluster scale", Service::Factory, "PATCH", kClusterPath + "/scale",
       {200, AnsweredFor(kCluster, nullptr, kOddID, "name")},
       [](const Client& c, const Context& ctx) {
         // Only the worker count is sent, and the whole cluster comes back. The fixture already
         // says three desired workers, so this shows the answer being decoded, not the fake
         // applying the change.
         auto r = c.ClusterScale(ctx, kOddID, 3);
         ASSERT_TRUE(r) << r.error().text();
         ExpectCluster(*r, kOddID);
       },
       R"({"worker_count":3})"},
      {"autoscaling off sends only enabled, even with bounds given", Service::Factory, "PATCH",
       kClusterPath + "/autoscaling", {200, R"({"name":"a/b c","autoscaling":{"enabled":false}})"},
       [](const Client& c, const Context& ctx) {
         // The bounds 2 and 6 are passed but must not appear in the body once autoscaling is off.
         // The call returns just the autoscaling part of the cluster in the answer.
         auto r = c.ClusterSetAutoscaling(ctx, kOddID, false, 2, 6);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_FALSE(r->Enabled);
       },
       R"({"enabled":false})", "", true},
      {"autoscaling on with a minimum only", Service::Factory, "PATCH", kClusterPath + "/autoscaling",
       {200, R"({"name":"a/b c","autoscaling":{"enabled":true,"min":1,"max":null}})"},
       [](const Client& c, const Context& ctx) {
         // The unset maximum is left out of the request, not sent as null. In the answer the
         // maximum is null, which decodes to an empty optional.
         auto r = c.ClusterSetAutoscaling(ctx, kOddID, true, 1, std::nullopt);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_TRUE(r->Enabled);
         EXPECT_EQ(r->Min, 1);
         EXPECT_FALSE(r->Max.has_value());
       },
       R"({"enabled":true,"min":1})"},
      {"autoscaling on with both bounds", Service::Factory, "PATCH", kClusterPath + "/autoscaling",
       {200, R"({"name":"a/b c","autoscaling":{"enabled":true,"min":1,"max":9}})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.ClusterSetAutoscaling(ctx, kOddID, true, 1, 9);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_EQ(r->Max, 9);
       },
       R"({"enabled":true,"min":1,"max":9})"},
      {"cluster delete", Service::Factory, "DELETE", kClusterPath, {202},
       [](const Client& c, const Context& ctx) {
         auto s = c.ClusterDelete(ctx, kOddID);
         EXPECT_TRUE(s) << s.error().text();
       }},
  });
}

}  // namespace
}  // namespace ze5::client::testing
