// ze5_router through the engine against the fake platform: the external network by id or by
// unique name, the update that sends the gateway only when the plan changes it, read-back,
// delete and import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;

const std::string kNetworks = kProxy + "network/v2.0/networks";
const std::string kRouters = kProxy + "network/v2.0/routers";

// ext-1 "public", ext-2 "edge", ext-3 "edge", and ext-4 named "ext-1" (an id match wins).
const std::string kExternal = nlohmann::json{{"networks",
                                              {{{"id", "ext-1"}, {"name", "public"}},
                                               {{"id", "ext-2"}, {"name", "edge"}},
                                               {{"id", "ext-3"}, {"name", "edge"}},
                                               {{"id", "ext-4"}, {"name", "ext-1"}}}}}
                                  .dump();

std::string RouterAnswer(const std::string& name, const std::string& gateway) {
  nlohmann::json r = {{"id", "r1"}, {"name", name}, {"status", "ACTIVE"}};
  r["external_gateway_info"] = gateway.empty() ? nlohmann::json(nullptr) : nlohmann::json{{"network_id", gateway}};
  return nlohmann::json{{"router", r}}.dump();
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(h.Configure().HasError());
    h.fake.api.On("GET", kNetworks, {200, kExternal});
  }
  tf::Value Config(const char* name, const char* ext) {
    return h.ResourceConfig("ze5_router", {{"name", Str(name)}, {"external_network", ext ? Str(ext) : tf::Value()}});
  }
  tf::Value State(const char* name, const char* ext, const char* ext_id) {
    return h.ResourceConfig("ze5_router", {{"id", Str("r1")},
                                           {"name", Str(name)},
                                           {"external_network", ext ? Str(ext) : tf::Value()},
                                           {"status", Str("ACTIVE")},
                                           {"external_network_id", ext_id ? Str(ext_id) : tf::Value()}});
  }
  Harness h;
};

TEST_F(RouterTest, CreateResolvesTheExternalNetworkByIdOrUniqueName) {
  struct Case {
    const char* ext;
    const char* gateway;  // "" for none; nullptr when resolution fails
    std::string detail;
  } cases[] = {
      {nullptr, "", ""},
      {"ext-1", "ext-1", ""},   // the id, although ext-4 carries it as its name
      {"public", "ext-1", ""},  // the one network of that name
      {"edge", nullptr, "2 external networks named \"edge\" — use the id"},
      {"Public", nullptr, "no external network named or identified \"Public\" (router:external=true)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext ? c.ext : "null");
    h.fake.api.Reset();
    h.fake.api.On("GET", kNetworks, {200, kExternal});
    h.fake.api.On("POST", kRouters, {201, RouterAnswer("r", c.gateway ? c.gateway : "")});
    h.fake.api.On("GET", kRouters + "/r1", {200, RouterAnswer("r", c.gateway ? c.gateway : "")});
    Step made = h.Create("ze5_router", Config("r", c.ext));
    auto lists = h.fake.api.Requests("GET", kNetworks);
    ASSERT_EQ(lists.size(), c.ext ? 1u : 0u);
    if (c.ext) {
      EXPECT_THAT(lists[0].query, AnyOf("router:external=true", "router%3Aexternal=true"));
    }
    if (!c.gateway) {
      EXPECT_THAT(Summaries(made.diags), ElementsAre("Error resolving the external network"));
      EXPECT_EQ(made.diags[0].detail, c.detail);
      EXPECT_TRUE(h.fake.api.Requests("POST", kRouters).empty());
      continue;
    }
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    nlohmann::json want = {{"router", {{"name", "r"}}}};
    if (*c.gateway) want["router"]["external_gateway_info"] = {{"network_id", c.gateway}};
    auto sent = h.fake.api.Requests("POST", kRouters);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body), want);
    EXPECT_EQ(Attr(made.value, "id"), Str("r1"));
    // The configured text stays; the resolved id is reported beside it.
    EXPECT_EQ(Attr(made.value, "external_network"), c.ext ? Str(c.ext) : tf::Value::Null(tf::Type::String()));
    EXPECT_EQ(Attr(made.value, "external_network_id"),
              *c.gateway ? Str(c.gateway) : tf::Value::Null(tf::Type::String()));
  }
}

TEST_F(RouterTest, CreateStepFailuresNameTheirStep) {
  h.fake.api.On("GET", kNetworks, {500, R"({"message":"x"})"});
  EXPECT_THAT(Summaries(h.Create("ze5_router", Config("r", "public")).diags),
              ElementsAre("Error resolving the external network"));
  h.fake.api.On("POST", kRouters, {409, R"({"message":"quota"})"});
  EXPECT_THAT(Summaries(h.Create("ze5_router", Config("r", nullptr)).diags), ElementsAre("Error creating router"));
  h.fake.api.On("POST", kRouters, {201, RouterAnswer("r", "")});
  h.fake.api.On("GET", kRouters + "/r1", {500, R"({"message":"x"})"});
  Step made = h.Create("ze5_router", Config("r", nullptr));
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Error reading router after create"));
  ExpectTracked(h, "ze5_router", made, Str("r1"));
  EXPECT_TRUE(Attr(made.value, "external_network_id").IsNull());
}

// The name goes on every update; the gateway only when the configuration names one that the
// plan changes, so that nothing the plan does not show changes on the router. Left out, the
// gateway stays whatever it is ("" removes it).
TEST_F(RouterTest, UpdatesInPlaceSendingTheGatewayOnlyWhenThePlanChangesIt) {
  struct Case {
    const char* name;
    const char* ext;
    std::optional<nlohmann::json> gateway;  // the external_gateway_info sent; none when left out
    const char* gw;                         // the router's gateway afterwards
  } cases[] = {
      {"renamed", "public", std::nullopt, "ext-1"},  // a rename leaves the gateway alone
      {"renamed", nullptr, std::nullopt, "ext-1"},   // left out, the gateway stays
      {"r", "", nlohmann::json(nullptr), ""},         // "" removes the gateway: null is sent
      {"r", "ext-2", nlohmann::json{{"network_id", "ext-2"}}, "ext-2"},
      {"r", "ext-1", nlohmann::json{{"network_id", "ext-1"}}, "ext-1"},  // the same network, named otherwise
  };
  const tf::Value prior = State("r", "public", "ext-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + (c.ext ? c.ext : "null"));
    h.fake.api.Reset();
    h.fake.api.On("GET", kNetworks, {200, kExternal});
    h.fake.api.On("PUT", kRouters + "/r1", {200, RouterAnswer(c.name, c.gw)});
    h.fake.api.On("GET", kRouters + "/r1", {200, RouterAnswer(c.name, c.gw)});
    std::vector<tf::Path> replace;
    Step plan = h.Plan("ze5_router", prior, Config(c.name, c.ext), &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    EXPECT_EQ(Attr(plan.value, "id"), Str("r1"));
    Step up = h.Apply("ze5_router", prior, plan.value, Config(c.name, c.ext));
    ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
    auto sent = h.fake.api.Requests("PUT", kRouters + "/r1");
    ASSERT_EQ(sent.size(), 1u);
    nlohmann::json want = {{"router", {{"name", c.name}}}};
    if (c.gateway) want["router"]["external_gateway_info"] = *c.gateway;
    EXPECT_EQ(nlohmann::json::parse(sent[0].body), want);
    EXPECT_EQ(Attr(up.value, "external_network_id"), *c.gw ? Str(c.gw) : tf::Value::Null(tf::Type::String()));
  }
}

// Only the computed id shows the gateway, so a router that lost the gateway its configuration
// names (a delete that cleared it, then failed) must still plan a change: the update sends the
// gateway again, and the plan after it is a no-op.
TEST_F(RouterTest, AGatewayThePlatformLostPlansAnUpdateThatSendsItAgain) {
  struct Case {
    const char* name;
    const char* ext;     // configured and in state
    const char* ext_id;  // the gateway the refreshed state reports
    bool update;
  } cases[] = {
      {"gateway lost", "public", nullptr, true},
      {"gateway there", "public", "ext-1", false},
      {"no gateway configured or there", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kNetworks, {200, kExternal});
    h.fake.api.On("PUT", kRouters + "/r1", {200, RouterAnswer("r", "ext-1")});
    h.fake.api.On("GET", kRouters + "/r1", {200, RouterAnswer("r", "ext-1")});
    const tf::Value prior = State("r", c.ext, c.ext_id);
    std::vector<tf::Path> replace;
    Step plan = h.Plan("ze5_router", prior, Config("r", c.ext), &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    if (!c.update) {
      EXPECT_EQ(plan.value, prior);
      continue;
    }
    EXPECT_TRUE(Attr(plan.value, "external_network_id").IsUnknown());
    EXPECT_EQ(Attr(plan.value, "id"), Str("r1"));
    Step up = h.Apply("ze5_router", prior, plan.value, Config("r", c.ext));
    ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
    auto sent = h.fake.api.Requests("PUT", kRouters + "/r1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body),
              (nlohmann::json{{"router", {{"name", "r"}, {"external_gateway_info", {{"network_id", "ext-1"}}}}}}));
    EXPECT_EQ(Attr(up.value, "external_network_id"), Str("ext-1"));
    Step again = h.Plan("ze5_router", up.value, Config("r", c.ext));
    ASSERT_FALSE(again.diags.HasError()) << again.diags.String();
    EXPECT_EQ(again.value, up.value);
  }
}

TEST_F(RouterTest, UpdateFailuresNameTheirStep) {
  const tf::Value prior = State("r", nullptr, nullptr);
  Step plan = h.Plan("ze5_router", prior, Config("r2", nullptr));
  h.fake.api.On("PUT", kRouters + "/r1", {500, R"({"message":"x"})"});
  EXPECT_THAT(Summaries(h.Apply("ze5_router", prior, plan.value, Config("r2", nullptr)).diags),
              ElementsAre("Error updating router"));
  h.fake.api.On("PUT", kRouters + "/r1", {200, RouterAnswer("r2", "")});
  h.fake.api.On("GET", kRouters + "/r1", {500, R"({"message":"x"})"});
  EXPECT_THAT(Summaries(h.Apply("ze5_router", prior, plan.value, Config("r2", nullptr)).diags),
              ElementsAre("Error reading router after update"));
}

TEST_F(RouterTest, ReadShowsAGatewayChangedElsewhereOnlyInTheResolvedId) {
  h.fake.api.On("GET", kRouters + "/r1", {200, RouterAnswer("r", "ext-2")});
  Step read = h.Read("ze5_router", State("r", "public", "ext-1"));
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "external_network"), Str("public"));
  EXPECT_EQ(Attr(read.value, "external_network_id"), Str("ext-2"));

  h.fake.api.On("GET", kRouters + "/r1", {404, R"({"message":"gone"})"});
  Step gone = h.Read("ze5_router", State("r", "public", "ext-1"));
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());

  h.fake.api.On("GET", kRouters + "/r1", {503, R"({"message":"down"})"});
  EXPECT_THAT(Summaries(h.Read("ze5_router", State("r", "public", "ext-1")).diags), ElementsAre("Error reading router"));
}

TEST_F(RouterTest, DeleteTreatsNotFoundAsSuccess) {
  struct Case {
    int status;
    std::vector<std::string> summaries;
  } cases[] = {{204, {}}, {404, {}}, {409, {"Error deleting router"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kRouters + "/r1", {c.status, c.status >= 400 ? R"({"message":"x"})" : ""});
    EXPECT_EQ(Summaries(h.Destroy("ze5_router", State("r", nullptr, nullptr)).diags), c.summaries);
    EXPECT_EQ(h.fake.api.Requests("DELETE", kRouters + "/r1").size(), 1u);
  }
}

// An imported router reads its gateway back as the network's id, so the configuration generated
// from it holds the gateway and plans nothing; a rename then keeps it. A configuration without
// one plans nothing for the gateway either. A state of an import that holds no external network
// (as written before the gateway was read back) loses nothing on a rename applied before a
// refresh.
TEST_F(RouterTest, AnImportedRouterKeepsItsGatewayThroughARename) {
  h.fake.api.On("GET", kRouters + "/r1", {200, RouterAnswer("r", "ext-1")});
  h.fake.api.On("PUT", kRouters + "/r1", {200, RouterAnswer("r", "ext-1")});
  Step imported = h.Import("ze5_router", "r1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  Step read = h.Read("ze5_router", imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "external_network"), Str("ext-1"));
  EXPECT_EQ(Attr(read.value, "external_network_id"), Str("ext-1"));

  Step generated = h.Plan("ze5_router", read.value, Config("r", "ext-1"));
  ASSERT_FALSE(generated.diags.HasError()) << generated.diags.String();
  EXPECT_EQ(generated.value, read.value) << "the generated configuration plans a change";

  Step dropped = h.Plan("ze5_router", read.value, Config("r", nullptr));
  ASSERT_FALSE(dropped.diags.HasError()) << dropped.diags.String();
  EXPECT_EQ(dropped.value, read.value) << "left out, the gateway is planned away";

  struct Case {
    const char* name;
    tf::Value prior;
    const char* ext;  // configured
  } renames[] = {
      {"generated configuration", read.value, "ext-1"},
      {"state without the external network, not refreshed", State("r", nullptr, "ext-1"), nullptr},
  };
  for (const Case& c : renames) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kNetworks, {200, kExternal});
    h.fake.api.On("PUT", kRouters + "/r1", {200, RouterAnswer("renamed", "ext-1")});
    h.fake.api.On("GET", kRouters + "/r1", {200, RouterAnswer("renamed", "ext-1")});
    Step plan = h.Plan("ze5_router", c.prior, Config("renamed", c.ext));
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(Attr(plan.value, "external_network"), Attr(c.prior, "external_network"));
    Step up = h.Apply("ze5_router", c.prior, plan.value, Config("renamed", c.ext));
    ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
    auto sent = h.fake.api.Requests("PUT", kRouters + "/r1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"router", {{"name", "renamed"}}}}));
    EXPECT_EQ(Attr(up.value, "external_network_id"), Str("ext-1"));
  }
}

// An empty external_network names no gateway, as leaving it out does: the create and an update
// that clears a gateway send none, state keeps the "", and the plan after the apply is empty
// (it must not take the missing gateway for one the router lost).
TEST_F(RouterTest, AnEmptyExternalNetworkIsNoGatewayAndPlansNothingAfterTheApply) {
  struct Case {
    const char* name;
    bool from_gateway;  // an update from a router with the gateway "public", else a create
  } cases[] = {{"create", false}, {"update that clears the gateway", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("POST", kRouters, {201, RouterAnswer("r", "")});
    h.fake.api.On("PUT", kRouters + "/r1", {200, RouterAnswer("r", "")});
    h.fake.api.On("GET", kRouters + "/r1", {200, RouterAnswer("r", "")});
    const tf::Value config = Config("r", "");
    const tf::Value prior =
        c.from_gateway ? State("r", "public", "ext-1") : tf::Value::Null(h.ResourceSchema("ze5_router").ValueType());
    Step plan = h.Plan("ze5_router", prior, config);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    Step applied = h.Apply("ze5_router", prior, plan.value, config);
    ASSERT_FALSE(applied.diags.HasError()) << applied.diags.String();
    EXPECT_TRUE(h.fake.api.Requests("GET", kNetworks).empty());  // nothing to resolve
    const std::string method = c.from_gateway ? "PUT" : "POST";
    const std::string path = c.from_gateway ? kRouters + "/r1" : kRouters;
    ASSERT_EQ(h.fake.api.Requests(method, path).size(), 1u);
    EXPECT_FALSE(nlohmann::json::parse(h.fake.api.Requests(method, path)[0].body)["router"].value(
                     "external_gateway_info", nlohmann::json(nullptr)).is_object());
    EXPECT_EQ(Attr(applied.value, "external_network"), Str(""));
    EXPECT_TRUE(Attr(applied.value, "external_network_id").IsNull());

    Step read = h.Read("ze5_router", applied.value);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(read.value, applied.value);
    Step again = h.Plan("ze5_router", read.value, config);
    ASSERT_FALSE(again.diags.HasError()) << again.diags.String();
    EXPECT_EQ(again.value, read.value) << "the plan after the apply is not empty";
  }
}

}  // namespace
}  // namespace ze5::provider::testing
