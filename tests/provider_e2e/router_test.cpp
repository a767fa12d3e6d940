// ze5_router in front of the real host: a gateway named by an external network's name or id,
// import into a fresh state, a rename that is an in-place update, the destroy's clean-up calls
// and a refused delete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "network_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using TerraformRouter = NetworkHost;

TEST_F(TerraformRouter, LifecycleWithGatewayImportAndRename) {
  const std::string ext = store.AddExternalNetwork("public");
  Configure(RouterBlock("edge", "edge", "public"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  nlohmann::json v = Values("ze5_router.edge");
  EXPECT_EQ(v["id"], "router-1");
  EXPECT_EQ(v["external_network"], "public");  // the configured text, not the id
  EXPECT_EQ(v["external_network_id"], ext);
  EXPECT_EQ(store.Router("router-1")["external_gateway_info"]["network_id"], ext);
  ExpectNoChanges();

  // The platform does not say which text named the gateway: an import reads the network's id
  // into external_network, and the configuration's name comes back as an in-place update.
  Outcome imported = ImportFresh("ze5_router.edge", "router-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  v = Values("ze5_router.edge");
  EXPECT_EQ(v["external_network"], ext);
  EXPECT_EQ(v["external_network_id"], ext);
  Outcome reclaimed = Apply();
  ASSERT_EQ(reclaimed.exit_code, 0) << reclaimed.All();
  EXPECT_THAT(reclaimed.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  EXPECT_EQ(Values("ze5_router.edge")["external_network"], "public");
  ExpectNoChanges();

  Configure(RouterBlock("edge", "edge2", "public"));
  Outcome renamed = Apply();
  ASSERT_EQ(renamed.exit_code, 0) << renamed.All();
  EXPECT_THAT(renamed.out, HasSubstr("ze5_router.edge will be updated in-place"));
  EXPECT_THAT(renamed.out, Not(HasSubstr("must be replaced")));
  EXPECT_EQ(store.Router("router-1")["name"], "edge2");
  EXPECT_EQ(store.Router("router-1")["external_gateway_info"]["network_id"], ext);
  ExpectNoChanges();

  // The delete clears the gateway before the router goes.
  EXPECT_THAT(Destroy(), ElementsAre("PUT routers/router-1", "DELETE routers/router-1"));
  EXPECT_TRUE(store.Empty());
}

// A tenant network that shares the external network's name is no candidate for the gateway.
// The same gateway named by id instead of name, then removed: both in place.
TEST_F(TerraformRouter, GatewayByIdAndItsRemovalAreUpdatesAndAPlainRouterImportsAsItIs) {
  const std::string ext = store.AddExternalNetwork("public");
  const std::string tenant = NetworkBlock("tenant", "public");
  Configure(tenant + RouterBlock("edge", "edge", "public"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(Values("ze5_router.edge")["external_network_id"], ext);

  Configure(tenant + RouterBlock("edge", "edge", ext));
  Outcome by_id = Apply();
  ASSERT_EQ(by_id.exit_code, 0) << by_id.All();
  EXPECT_THAT(by_id.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  EXPECT_EQ(Values("ze5_router.edge")["external_network_id"], ext);

  // Left out, the gateway stays; "" removes it.
  Configure(tenant + RouterBlock("edge", "edge"));
  ExpectNoChanges();
  EXPECT_EQ(store.Router("router-1")["external_gateway_info"]["network_id"], ext);
  Configure(tenant + "resource \"ze5_router\" \"edge\" {\n  name = \"edge\"\n  external_network = \"\"\n}\n");
  Outcome cleared = Apply();
  ASSERT_EQ(cleared.exit_code, 0) << cleared.All();
  EXPECT_THAT(cleared.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  EXPECT_TRUE(Values("ze5_router.edge")["external_network_id"].is_null());
  EXPECT_TRUE(store.Router("router-1")["external_gateway_info"].is_null());
  ExpectNoChanges();

  // Without a gateway in the configuration, an import matches it as it is.
  Configure(tenant + RouterBlock("edge", "edge"));
  Outcome imported = ImportFresh("ze5_router.edge", "router-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  Outcome tenant_back = dir.Terraform({"import", "ze5_network.tenant", "net-1"});
  ASSERT_EQ(tenant_back.exit_code, 0) << tenant_back.All();
  ExpectNoChanges();
}

// A router with a gateway, imported through an import block with a generated configuration,
// then only renamed: the generated configuration holds the gateway, the rename sends no gateway
// and the router keeps it. A state of such an import written without external_network (as the
// provider wrote it before it read the gateway back) keeps it through a rename applied without
// a refresh, and with a refresh too: left out of the configuration, the gateway is never
// planned away.
TEST_F(TerraformRouter, AnImportedRouterRenamedKeepsItsGateway) {
  const std::string ext = store.AddExternalNetwork("public");
  Configure(RouterBlock("edge", "edge", "public"));
  ASSERT_EQ(Apply().exit_code, 0);
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_router.edge", "router-1"}});
  dir.RemoveFile("terraform.tfstate");
  dir.RemoveFile("terraform.tfstate.backup");

  dir.WriteConfig(Provider() + "import {\n  to = ze5_router.edge\n  id = \"router-1\"\n}\n");
  Outcome generated = dir.Terraform({"plan", "-generate-config-out=generated.tf"});
  ASSERT_EQ(generated.exit_code, 0) << generated.All();
  const std::string config = ReadAll(dir.path() + "/generated.tf");
  EXPECT_THAT(config, HasSubstr("external_network = \"" + ext + "\""));
  Outcome imported = Apply();
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  EXPECT_THAT(imported.out, HasSubstr("1 imported, 0 added, 0 changed, 0 destroyed"));
  ExpectNoChanges();

  const auto rename = [&](const std::string& from, const std::string& to) {
    std::string c = ReadAll(dir.path() + "/generated.tf");
    const auto at = c.find("= \"" + from + "\"");  // the name's value, not the resource's label
    if (at != std::string::npos) c.replace(at, from.size() + 4, "= \"" + to + "\"");
    dir.WriteFile("generated.tf", c);
  };
  rename("edge", "edge2");
  std::size_t mark = fake.api.Requests().size();
  Outcome renamed = Apply();
  ASSERT_EQ(renamed.exit_code, 0) << renamed.All();
  EXPECT_THAT(renamed.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  EXPECT_EQ(store.Router("router-1")["name"], "edge2");
  EXPECT_EQ(store.Router("router-1")["external_gateway_info"]["network_id"], ext);
  const auto puts = fake.api.Requests("PUT", kRouters + "/router-1");
  ASSERT_FALSE(puts.empty());
  EXPECT_EQ(nlohmann::json::parse(puts.back().body), (nlohmann::json{{"router", {{"name", "edge2"}}}}));
  ExpectNoChanges();

  // The state as an import wrote it before, and the configuration generated from it.
  {
    std::ifstream in(dir.path() + "/terraform.tfstate");
    nlohmann::json state = nlohmann::json::parse(in);
    state["resources"][0]["instances"][0]["attributes"]["external_network"] = nullptr;
    state["serial"] = state["serial"].get<int>() + 1;
    dir.WriteFile("terraform.tfstate", state.dump(2));
  }
  std::string c = ReadAll(dir.path() + "/generated.tf");
  c.replace(c.find("\"" + ext + "\""), ext.size() + 2, "null");
  dir.WriteFile("generated.tf", c);
  rename("edge2", "edge3");
  mark = fake.api.Requests().size();
  Outcome stale = dir.Terraform({"apply", "-auto-approve", "-refresh=false"});
  ASSERT_EQ(stale.exit_code, 0) << stale.All();
  EXPECT_EQ(store.Router("router-1")["name"], "edge3");
  EXPECT_EQ(store.Router("router-1")["external_gateway_info"]["network_id"], ext);
  EXPECT_THAT(Changes(mark), ElementsAre("PUT routers/router-1"));

  ExpectNoChanges();
  rename("edge3", "edge4");
  mark = fake.api.Requests().size();
  Outcome refreshed = Apply();
  ASSERT_EQ(refreshed.exit_code, 0) << refreshed.All();
  EXPECT_EQ(store.Router("router-1")["name"], "edge4");
  EXPECT_EQ(store.Router("router-1")["external_gateway_info"]["network_id"], ext);
  EXPECT_EQ(nlohmann::json::parse(fake.api.Requests("PUT", kRouters + "/router-1").back().body),
            (nlohmann::json{{"router", {{"name", "edge4"}}}}));
  ExpectNoChanges();
}

// The documents of the previous release called a configuration without external_network stable
// after an import: imported so, the router plans nothing and a rename keeps its gateway; a
// gateway then set outside is neither planned away nor sent by the next rename.
TEST_F(TerraformRouter, ARouterImportedWithoutExternalNetworkKeepsItsGateway) {
  const std::string ext = store.AddExternalNetwork("public");
  const std::string other = store.AddExternalNetwork("other");
  Configure(RouterBlock("edge", "edge", "public"));
  ASSERT_EQ(Apply().exit_code, 0);
  Configure(RouterBlock("edge", "edge"));
  Outcome imported = ImportFresh("ze5_router.edge", "router-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectNoChanges();

  for (const char* name : {"edge2", "edge3"}) {
    SCOPED_TRACE(name);
    Configure(RouterBlock("edge", name));
    const std::size_t mark = fake.api.Requests().size();
    Outcome renamed = Apply();
    ASSERT_EQ(renamed.exit_code, 0) << renamed.All();
    EXPECT_THAT(renamed.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
    EXPECT_THAT(Changes(mark), ElementsAre("PUT routers/router-1"));
    EXPECT_EQ(nlohmann::json::parse(fake.api.Requests("PUT", kRouters + "/router-1").back().body),
              (nlohmann::json{{"router", {{"name", name}}}}));
    EXPECT_EQ(store.Router("router-1")["name"], name);
    ExpectNoChanges();
    // Then the gateway moved outside: the next rename leaves it there.
    store.MoveGateway("router-1", other);
    ExpectNoChanges();
  }
  EXPECT_EQ(store.Router("router-1")["external_gateway_info"]["network_id"], other);
  Destroy();
  EXPECT_TRUE(store.Empty());
}

TEST_F(TerraformRouter, ARefusedDeleteKeepsTheRouterInState) {
  Configure(RouterBlock("edge", "edge"));
  ASSERT_EQ(Apply().exit_code, 0);
  fake.api.Queue("DELETE", kRouters + "/router-1", {500, R"({"NeutronError":{"message":"backend down"}})"});

  Outcome refused = dir.Terraform({"destroy", "-auto-approve"});
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Error deleting router"));
  EXPECT_THAT(refused.err, HasSubstr("backend down (HTTP 500)"));
  EXPECT_EQ(Values("ze5_router.edge")["id"], "router-1");
  EXPECT_FALSE(store.Router("router-1").is_null());

  EXPECT_THAT(Destroy(), ElementsAre("PUT routers/router-1", "DELETE routers/router-1"));
  EXPECT_TRUE(store.Empty());
}

// The delete clears the gateway before its DELETE; when that DELETE is refused, the router stays
// without its way out. The next plan shows it as one update, whose apply sends the gateway again.
TEST_F(TerraformRouter, ARefusedDeleteThatClearedTheGatewayPlansItsRestore) {
  const std::string ext = store.AddExternalNetwork("public");
  Configure(RouterBlock("edge", "edge", "public"));
  ASSERT_EQ(Apply().exit_code, 0);
  fake.api.Queue("DELETE", kRouters + "/router-1", {500, R"({"NeutronError":{"message":"backend down"}})"});
  Outcome refused = dir.Terraform({"destroy", "-auto-approve"});
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("backend down (HTTP 500)"));
  ASSERT_FALSE(store.Router("router-1").is_null());
  EXPECT_TRUE(store.Router("router-1")["external_gateway_info"].is_null());

  Outcome planned = Plan();
  EXPECT_EQ(planned.exit_code, 2) << planned.All();
  EXPECT_THAT(planned.out, HasSubstr("ze5_router.edge will be updated in-place"));
  EXPECT_THAT(planned.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));

  const std::size_t mark = fake.api.Requests().size();
  Outcome restored = Apply();
  ASSERT_EQ(restored.exit_code, 0) << restored.All();
  EXPECT_THAT(Changes(mark), ElementsAre("PUT routers/router-1"));
  EXPECT_EQ(store.Router("router-1")["external_gateway_info"]["network_id"], ext);
  EXPECT_EQ(Values("ze5_router.edge")["external_network_id"], ext);
  ExpectNoChanges();

  EXPECT_THAT(Destroy(), ElementsAre("PUT routers/router-1", "DELETE routers/router-1"));
  EXPECT_TRUE(store.Empty());
}

// external_network = "" names no gateway, as leaving it out does: the router is made without
// one and the next plan is empty; a router with a gateway set to "" loses it in one update, and
// then nothing is left to do either.
TEST_F(TerraformRouter, AnEmptyExternalNetworkIsNoGatewayAndConverges) {
  const std::string ext = store.AddExternalNetwork("public");
  const std::string empty = "resource \"ze5_router\" \"edge\" {\n  name = \"edge\"\n  external_network = \"\"\n}\n";
  Configure(empty);
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  EXPECT_EQ(Values("ze5_router.edge")["external_network"], "");
  EXPECT_TRUE(Values("ze5_router.edge")["external_network_id"].is_null());
  EXPECT_TRUE(store.Router("router-1")["external_gateway_info"].is_null());
  ExpectNoChanges();

  Configure(RouterBlock("edge", "edge", "public"));
  ASSERT_EQ(Apply().exit_code, 0);
  EXPECT_EQ(store.Router("router-1")["external_gateway_info"]["network_id"], ext);
  Configure(empty);
  const std::size_t mark = fake.api.Requests().size();
  Outcome cleared = Apply();
  ASSERT_EQ(cleared.exit_code, 0) << cleared.All();
  EXPECT_THAT(Changes(mark), ElementsAre("PUT routers/router-1"));
  EXPECT_TRUE(store.Router("router-1")["external_gateway_info"].is_null());
  ExpectNoChanges();
}

}  // namespace
}  // namespace ze5::e2e
