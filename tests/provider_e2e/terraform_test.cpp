// The provider in front of the real host: terraform plans, applies, imports and destroys
// against the fake platform over HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "fakes/platform.h"
#include "keypair_store.h"
#include "tf_harness.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The two keys differ in their text, so putting one in place of the other changes public_key; the
// tests compare these exact strings with the state.
constexpr const char* kKeyOne = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOne one@host";
constexpr const char* kKeyTwo = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAITwo two@host";

// Gtest builds a new fixture for each test, so requests, keypairs, configuration and state never
// carry over from one test to the next.
class Terraform : public ::testing::Test {
 protected:
  // A skip here ends SetUp and keeps the test body from running. Otherwise the CA file is written
  // first, as the block from Provider() refers to it.
  void SetUp() override {
    if (!TerraformAvailable()) GTEST_SKIP() << "*** terraform is not on PATH: the real-host tests did NOT run ***";
    dir.WriteFile("ca.pem", fake.pki.ca_pem);
  }
  std::string Provider(const std::string& extra = "") const {
    return ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/ca.pem", extra);
  }
  // The label is fixed, so the address is ze5_keypair.k whatever the name. Both arguments go into
  // the quoted HCL strings unescaped: a quote or backslash in them would break the configuration.
  static std::string Keypair(const std::string& name, const std::string& key) {
    return "resource \"ze5_keypair\" \"k\" {\n  name       = \"" + name + "\"\n  public_key = \"" + key + "\"\n}\n";
  }
  // A count other than one is recorded as a failure without stopping the test, since a fatal
  // assertion needs a void function. With no resource it returns null instead of reading rs[0],
  // and the caller's comparisons then fail.
  nlohmann::json Only() const {
    auto rs = dir.Resources();
    EXPECT_EQ(rs.size(), 1u);
    return rs.empty() ? nlohmann::json() : rs[0]["values"];
  }

  fakes::Platform fake;
  // Takes a reference to fake.api, so it has to stay declared after fake: members are built in
  // this order and destroyed in reverse.
  KeypairStore keys{fake.api};
  TerraformDir dir;
};

TEST_F(Terraform, KeypairLifecycleWithImportAndReplacement) {
  keys.Serve("k1", "k1");
  dir.WriteConfig(Provider() + Keypair("k1", kKeyOne));
  Outcome applied = dir.Terraform({"apply", "-auto-approve"});
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  nlohmann::json v = Only();
  EXPECT_EQ(v["id"], "k1");
  EXPECT_EQ(v["public_key"], kKeyOne);
  EXPECT_EQ(v["type"], "ssh");
  EXPECT_TRUE(keys.Has("k1"));

  // With -detailed-exitcode, 0 is an empty plan, 1 an error and 2 a plan with changes. So 0 says
  // that reading the keypair back shows no difference from the configuration.
  Outcome same = dir.Terraform({"plan", "-detailed-exitcode"});
  EXPECT_EQ(same.exit_code, 0) << same.All();

  // A fresh state: import by name, and the configuration matches what was imported.
  dir.RemoveFile("terraform.tfstate");
  dir.RemoveFile("terraform.tfstate.backup");
  // Terraform refuses to import to an address that its state already holds, so the state files had
  // to go first. The keypair itself is still on the platform.
  Outcome imported = dir.Terraform({"import", "ze5_keypair.k", "k1"});
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_keypair.k", "k1"}});
  // The configuration does not set the fingerprint, so the import has to fill it in again; v still
  // holds the value from the first apply.
  EXPECT_EQ(Only()["fingerprint"], v["fingerprint"]);
  Outcome after_import = dir.Terraform({"plan", "-detailed-exitcode"});
  EXPECT_EQ(after_import.exit_code, 0) << after_import.All();

  // A new public key replaces the keypair: delete, then create.
  ASSERT_TRUE(fake.api.Requests("DELETE", kKeypairs + "/k1").empty());
  dir.WriteConfig(Provider() + Keypair("k1", kKeyTwo));
  Outcome replaced = dir.Terraform({"apply", "-auto-approve"});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.All();
  // Apply prints its plan before carrying it out, so this text shows that a replacement was
  // planned and not an update in place.
  EXPECT_THAT(replaced.out, HasSubstr("must be replaced"));
  EXPECT_EQ(Only()["public_key"], kKeyTwo);
  // No DELETE had been sent before this apply, so the one counted here belongs to the replacement.
  // The count has to come before the destroy, which deletes the keypair again.
  EXPECT_EQ(fake.api.Requests("DELETE", kKeypairs + "/k1").size(), 1u);

  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_TRUE(dir.Resources().empty());
  EXPECT_EQ(keys.Size(), 0u);
}

TEST_F(Terraform, KeypairDeletedOutsideIsPlannedAgain) {
  keys.Serve("k1", "k1");
  dir.WriteConfig(Provider() + Keypair("k1", kKeyOne));
  Outcome applied = dir.Terraform({"apply", "-auto-approve"});
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  // The state still lists k1 after this, so only the refresh at the start of the next plan can
  // notice the loss.
  keys.Drop("k1");
  Outcome plan = dir.Terraform({"plan", "-detailed-exitcode"});
  // Here 0 would mean that the loss went unnoticed, and 1 that a missing keypair was taken for an
  // error.
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_keypair.k will be created"));
  EXPECT_THAT(plan.All(), Not(HasSubstr("Error")));
}

// What a user can type wrong: a name that needs escaping, empty and unknown import ids.
TEST_F(Terraform, BadInputGetsItsDiagnostics) {
  // The second argument is the name as it stands in the request path: the slash becomes %2F and
  // the space %20.
  keys.Serve("a/b c", "a%2Fb%20c");
  // The empty gateway block is there for the imports below, which need a resource block at their
  // address.
  dir.WriteConfig(Provider() + Keypair("a/b c", kKeyOne) + "resource \"ze5_nat_gateway\" \"g\" {}\n");
  // The target limits the apply to the keypair; without it terraform would try to create the
  // gateway too.
  Outcome applied = dir.Terraform({"apply", "-auto-approve", "-target=ze5_keypair.k"});
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  Outcome refreshed = dir.Terraform({"plan", "-detailed-exitcode", "-target=ze5_keypair.k"});
  EXPECT_EQ(refreshed.exit_code, 0) << refreshed.All();
  // The refresh asked for the name as one escaped path segment.
  EXPECT_FALSE(fake.api.Requests("GET", kKeypairs + "/a%2Fb%20c").empty());

  Outcome empty_nat = dir.Terraform({"import", "ze5_nat_gateway.g", ""});
  EXPECT_NE(empty_nat.exit_code, 0);
  EXPECT_THAT(empty_nat.err, HasSubstr("Import NAT gateway")) << empty_nat.All();

  // The body does not contain the id, so the expected "NAT gateway nat-x not found" has to be
  // worded by the provider and not passed on from the platform.
  fake.api.On("GET", "/v1/nat-gateways/nat-x", {404, R"({"message":"no such gateway"})"});
  Outcome unknown_nat = dir.Terraform({"import", "ze5_nat_gateway.g", "nat-x"});
  EXPECT_NE(unknown_nat.exit_code, 0);
  EXPECT_THAT(unknown_nat.err, HasSubstr("NAT gateway nat-x not found")) << unknown_nat.All();

  // The applied keypair still occupies ze5_keypair.k. Left there, it would make the import fail
  // for a taken address instead of the empty id, and the state could not be empty at the end.
  dir.RemoveFile("terraform.tfstate");
  Outcome empty_key = dir.Terraform({"import", "ze5_keypair.k", ""});
  EXPECT_NE(empty_key.exit_code, 0) << empty_key.All();
  EXPECT_TRUE(dir.Resources().empty());
}

TEST_F(Terraform, NatGatewayImport) {
  fake.api.On("GET", "/v1/nat-gateways/nat-1",
              {200, R"({"id":"nat-1","project_id":"p1","router_id":"r1","status":"ACTIVE","created_at":"2025-05-01T10:00:00Z"})"});
  // The block sets nothing, so the values checked below come from the imported gateway, and the
  // last plan shows that leaving them unset is no change.
  dir.WriteConfig(Provider() + "resource \"ze5_nat_gateway\" \"g\" {}\n");
  Outcome imported = dir.Terraform({"import", "ze5_nat_gateway.g", "nat-1"});
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_nat_gateway.g", "nat-1"}});
  nlohmann::json v = Only();
  EXPECT_EQ(v["id"], "nat-1");
  EXPECT_EQ(v["router_id"], "r1");
  EXPECT_EQ(v["status"], "ACTIVE");
  EXPECT_EQ(v["created_at"], "2025-05-01T10:00:00Z");
  Outcome plan = dir.Terraform({"plan", "-detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.All();
}

TEST_F(Terraform, EveryLookupInOneConfiguration) {
  const std::string proxy = "/v1/openstack/";
  // The answer holds both images, so an image_count of 1 shows that the provider applies the name
  // itself.
  fake.api.On("GET", proxy + "image/v2/images",
              {200, R"({"images":[{"id":"img-1","name":"ubuntu-24.04","status":"active","size":123},{"id":"img-2","name":"debian"}]})"});
  fake.api.On("GET", proxy + "compute/v2.1/flavors/detail",
              {200, R"({"flavors":[{"id":"fl-1","name":"m1.small","vcpus":1,"ram":2048,"disk":20}]})"});
  fake.api.On("GET", "/v1/whoami",
              {200, R"({"user_id":"u1","tenant_id":"t1","tenant_name":"Team","tenant_source":"tenant-map","tier":2,
                        "roles":["operator"],"projects":{"available":[{"project_id":"t1"}]}})"});
  // The zone's name ends in a dot while the configuration asks for "example.com", so the lookup
  // has to match the two. Its id, z1, then leads to the delegation route.
  fake.api.On("GET", "/v1/dns/zones", {200, R"({"zones":[{"id":"z1","name":"example.com.","ttl":300,"serial":9}]})"});
  fake.api.On("GET", "/v1/dns/zones/z1/delegation", {200, R"({"status":"delegated","expected":["ns1.ze5."],"missing":[]})"});
  // This server has no image field, which is why server_image is expected to be null further down.
  fake.api.On("GET", proxy + "compute/v2.1/servers/detail",
              {200, R"({"servers":[{"id":"srv-1","name":"web","status":"ACTIVE","tags":["a"]}]})"});
  fake.api.On("GET", proxy + "network/v2.0/networks/net-1",
              {200, R"({"network":{"id":"net-1","name":"private","status":"ACTIVE","subnets":["sn-1"]}})"});
  dir.WriteConfig(Provider() + R"(
data "ze5_images" "ubuntu" { name = "ubuntu-24.04" }
data "ze5_flavors" "all" {}
data "ze5_project" "me" {}
data "ze5_dns_zone" "zone" { name = "example.com" }
data "ze5_server" "web" { name = "web" }
data "ze5_network" "net" { id = "net-1" }

output "image_id" { value = data.ze5_images.ubuntu.images[0].id }
output "image_count" { value = length(data.ze5_images.ubuntu.images) }
output "flavor_ram" { value = data.ze5_flavors.all.flavors[0].ram_mb }
output "tenant" { value = data.ze5_project.me.tenant_name }
output "projects" { value = data.ze5_project.me.projects }
output "zone_id" { value = data.ze5_dns_zone.zone.id }
output "delegation" { value = data.ze5_dns_zone.zone.delegation_status }
output "missing" { value = data.ze5_dns_zone.zone.delegation_missing }
output "server_id" { value = data.ze5_server.web.id }
output "server_image" { value = data.ze5_server.web.image_id }
output "network_name" { value = data.ze5_network.net.name }
output "subnets" { value = data.ze5_network.net.subnet_ids }
)");
  // The configuration has only data sources and outputs, so this apply creates no resource; it is
  // needed to store the outputs in the state, where the output command reads them.
  Outcome applied = dir.Terraform({"apply", "-auto-approve"});
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  Outcome out = dir.Terraform({"output", "-json"});
  ASSERT_EQ(out.exit_code, 0) << out.All();
  // Parsing without exceptions turns bad output into a discarded value, which the next assertion
  // reports together with the text.
  auto o = nlohmann::json::parse(out.out, nullptr, false);
  ASSERT_TRUE(o.is_object()) << out.out;
  EXPECT_EQ(o["image_id"]["value"], "img-1");
  EXPECT_EQ(o["image_count"]["value"], 1);
  EXPECT_EQ(o["flavor_ram"]["value"], 2048);
  EXPECT_EQ(o["tenant"]["value"], "Team");
  EXPECT_EQ(o["projects"]["value"], nlohmann::json::array({"t1"}));
  EXPECT_EQ(o["zone_id"]["value"], "z1");
  EXPECT_EQ(o["delegation"]["value"], "delegated");
  // An empty list has to stay an empty list; null would fail here.
  EXPECT_EQ(o["missing"]["value"], nlohmann::json::array());
  EXPECT_EQ(o["server_id"]["value"], "srv-1");
  EXPECT_TRUE(o["server_image"]["value"].is_null());
  EXPECT_EQ(o["network_name"]["value"], "private");
  EXPECT_EQ(o["subnets"]["value"], nlohmann::json::array({"sn-1"}));
}

TEST_F(Terraform, InsecureShowsTheWarning) {
  fake.api.On("GET", "/v1/openstack/image/v2/images", {200, R"({"images":[]})"});
  // Written by hand because Provider() would name the CA file. Without it only insecure = true
  // lets the provider accept the fake's certificate.
  dir.WriteConfig("provider \"ze5\" {\n  endpoint = \"" + fake.api.URL() + "\"\n  issuer = \"" + fake.issuer.URL() +
                  "\"\n  api_key = \"id\"\n  api_secret = \"s\"\n  insecure = true\n}\n"
                  "data \"ze5_images\" \"all\" {}\n");
  // A plan is enough: terraform reads the data source while planning, so the provider already
  // connects here.
  Outcome plan = dir.Terraform({"plan"});
  EXPECT_EQ(plan.exit_code, 0) << plan.All();
  EXPECT_THAT(plan.All(), HasSubstr("TLS verification is DISABLED for the ZE5 provider"));
  EXPECT_THAT(plan.All(), HasSubstr("set via the insecure attribute"));
}

TEST_F(Terraform, WrongCABundleFailsClearlyAndRecordsNothing) {
  keys.Serve("k1", "k1");
  // A CA that did not sign the fake's certificates. The keypair routes are served as usual, which
  // leaves the TLS check as the reason for the failure.
  dir.WriteFile("other-ca.pem", fakes::Pki::Make("some other CA").ca_pem);
  dir.WriteConfig(ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/other-ca.pem") +
                  Keypair("k1", kKeyOne));
  Outcome applied = dir.Terraform({"apply", "-auto-approve"});
  EXPECT_NE(applied.exit_code, 0);
  EXPECT_THAT(applied.err, HasSubstr("Error creating keypair")) << applied.All();
  EXPECT_THAT(applied.err, HasSubstr("certificate")) << applied.All();
  // A create that failed must leave nothing on either side: no resource in the state and no
  // keypair on the platform.
  EXPECT_TRUE(dir.Resources().empty());
  EXPECT_EQ(keys.Size(), 0u);
}

}  // namespace
}  // namespace ze5::e2e
