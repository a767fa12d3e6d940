// ze5_router_interface through the engine against the fake platform: the port taken from the
// add answer or discovered among the router's ports, reads that find the interface gone,
// delete, the composite import id and its refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;

// Checks a resource identified by the pair "router/subnet", whose port the provider has to find
// out for itself. Port and Ports build the fake's listings, Config and State give the two sides of
// the same attachment r1/s1, and the tests drive create, read, plan, update, destroy and import
// through the harness. Tests that count requests row by row reset the fake first and then register
// its answers again.
const std::string kAdd = kProxy + "network/v2.0/routers/r1/add_router_interface";
const std::string kRemove = kProxy + "network/v2.0/routers/r1/remove_router_interface";
const std::string kPorts = kProxy + "network/v2.0/ports";

nlohmann::json Port(const char* id, std::vector<const char*> subnets) {
  // Starting from an explicit array keeps a port without subnets as []; a default json value would
  // be null. The order of the subnets is kept, which the row with "s3" before "s1" relies on.
  nlohmann::json ips = nlohmann::json::array();
  for (const char* s : subnets) ips.push_back({{"subnet_id", s}, {"ip_address", "10.0.0.1"}});
  return {{"id", id}, {"device_id", "r1"}, {"fixed_ips", ips}};
}

std::string Ports(std::vector<nlohmann::json> ports) { return nlohmann::json{{"ports", ports}}.dump(); }

class RouterInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }
  tf::Value Config(const char* router = "r1", const char* subnet = "s1") {
    return h.ResourceConfig("ze5_router_interface", {{"router_id", Str(router)}, {"subnet_id", Str(subnet)}});
  }
  tf::Value State(const char* port = "p-old") {
    return h.ResourceConfig("ze5_router_interface",
                            {{"id", Str("r1/s1")}, {"router_id", Str("r1")}, {"subnet_id", Str("s1")},
                             {"port_id", port ? Str(port) : tf::Value()}});
  }
  Harness h;
};

TEST_F(RouterInterfaceTest, CreateTakesThePortFromTheAnswerOrDiscoversIt) {
  struct Case {
    const char* name;
    // The first row also lists p-x on s1, so using the listing in place of the answer would store
    // p-x instead of p-add and count one listing instead of none.
    const char* answered_port;  // in the add answer; "" for none
    std::string ports;          // the router's ports
    std::size_t listings;
    const char* port;  // stored; nullptr for null
  } cases[] = {
      {"answered", "p-add", Ports({Port("p-x", {"s1"})}), 0, "p-add"},
      {"first port on the subnet wins",
       "",
       Ports({Port("p-other", {"s2"}), Port("p-1", {"s3", "s1"}), Port("p-2", {"s1"})}),
       1,
       "p-1"},
      {"no port on the subnet", "", Ports({Port("p-other", {"s2"})}), 1, nullptr},
      {"no ports at all", "", Ports({}), 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request counts below are per row, so the log of the row before has to go first.
    h.fake.api.Reset();
    nlohmann::json add = {{"id", "r1"}, {"subnet_id", "s1"}};
    if (*c.answered_port) add["port_id"] = c.answered_port;
    h.fake.api.On("PUT", kAdd, {200, add.dump()});
    h.fake.api.On("GET", kPorts, {200, c.ports});
    Step made = h.Create("ze5_router_interface", Config());
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    EXPECT_EQ(Attr(made.value, "id"), Str("r1/s1"));
    EXPECT_EQ(Attr(made.value, "port_id"), c.port ? Str(c.port) : tf::Value::Null(tf::Type::String()));
    auto sent = h.fake.api.Requests("PUT", kAdd);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"subnet_id", "s1"}}));
    auto lists = h.fake.api.Requests("GET", kPorts);
    // Fatal, since lists[0] is read below. The query narrows the ports to the router; picking the
    // subnet is left to the provider, which cannot stop at a port's first address: p-1 holds s1
    // second and still wins over p-2.
    ASSERT_EQ(lists.size(), c.listings);
    if (c.listings) {
      EXPECT_EQ(lists[0].query, "device_id=r1");
    }
  }
}

// The router and the subnet name the interface before any answer: a success whose answer cannot
// be read (not JSON, or cut short) keeps it tracked under "router/subnet", and the delete that
// replaces it detaches the subnet.
TEST_F(RouterInterfaceTest, AnUnreadableAddAnswerKeepsTheInterfaceTracked) {
  // Both answers carry status 200, so the subnet counts as attached although the body is of no
  // use. The second is cut after 4 bytes, before the port_id it holds could be read.
  for (const fakes::Answer& answer :
       {fakes::Answer(200, "<html>ok</html>"), fakes::Answer(200, R"({"port_id":"p-add","id":"r1"})").CutAfter(4)}) {
    SCOPED_TRACE(answer.body);
    h.fake.api.Reset();
    h.fake.api.On("PUT", kAdd, answer);
    h.fake.api.On("PUT", kRemove, {200, "{}"});
    Step made = h.Create("ze5_router_interface", Config());
    ASSERT_THAT(Summaries(made.diags), ElementsAre("Error attaching the subnet to the router"));
    ExpectTracked(h, "ze5_router_interface", made, Str("r1/s1"));

    // Destroy starts from the state the failed create returned, which shows that this state holds
    // enough to detach the subnet.
    Step gone = h.Destroy("ze5_router_interface", made.value);
    EXPECT_FALSE(gone.diags.HasError()) << gone.diags.String();
    EXPECT_EQ(h.fake.api.Requests("PUT", kRemove).size(), 1u);
  }
}

// The two halves differ in whether the attach went through. A 409 on the add means nothing was
// attached; a 500 on the port listing comes after a successful add, so the state has to keep the
// id or the attachment would be orphaned.
TEST_F(RouterInterfaceTest, CreateFailuresTrackTheInterfaceOnceAttached) {
  h.fake.api.On("PUT", kAdd, {409, R"({"NeutronError":{"message":"in use"}})"});
  Step made = h.Create("ze5_router_interface", Config());
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Error attaching the subnet to the router"));
  EXPECT_THAT(made.diags[0].detail, ::testing::StartsWith("in use (HTTP 409)"));

  h.fake.api.On("PUT", kAdd, {200, R"({"id":"r1","subnet_id":"s1"})"});
  h.fake.api.On("GET", kPorts, {500, R"({"message":"x"})"});
  made = h.Create("ze5_router_interface", Config());
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Error resolving the router interface port"));
  ExpectTracked(h, "ze5_router_interface", made, Str("r1/s1"));
  EXPECT_TRUE(Attr(made.value, "port_id").IsNull());
}

TEST_F(RouterInterfaceTest, ReadFindsThePortOrDropsTheInterface) {
  struct Case {
    const char* name;
    fakes::Answer ports;
    const char* port;  // the refreshed port; nullptr: removed from state, or kept on an error
    std::vector<std::string> summaries;
  } cases[] = {
      {"found", {200, Ports({Port("p-new", {"s1"})})}, "p-new", {}},
      {"detached elsewhere", {200, Ports({Port("p-other", {"s2"})})}, nullptr, {}},
      {"router gone", {404, R"({"message":"gone"})"}, nullptr, {}},
      {"failure", {500, R"({"message":"x"})"}, nullptr, {"Error reading the router interface"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.On("GET", kPorts, c.ports);
    Step read = h.Read("ze5_router_interface", State());
    EXPECT_EQ(Summaries(read.diags), c.summaries);
    if (c.port) {
      EXPECT_EQ(Attr(read.value, "port_id"), Str(c.port));
      EXPECT_EQ(Attr(read.value, "id"), Str("r1/s1"));
    } else if (!c.summaries.empty()) {
      // A failed read must not be taken for a detached interface: the prior state, "p-old"
      // included, comes back whole. A 404 or a listing without s1 does mean it is gone, and the
      // null state below drops it.
      EXPECT_EQ(read.value, State());
    } else {
      EXPECT_TRUE(read.value.IsNull());
    }
  }
}

TEST_F(RouterInterfaceTest, EveryChangeReplacesAndUpdateIsAProviderFault) {
  // Each configuration moves one attribute away from r1/s1, so exactly one path must force the
  // replacement; the computed id and port must not add their own.
  for (const tf::Value& changed : {Config("r2", "s1"), Config("r1", "s2")}) {
    std::vector<tf::Path> replace;
    Step plan = h.Plan("ze5_router_interface", State(), changed, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(replace.size(), 1u);
  }
  Step up = h.Apply("ze5_router_interface", State(), State(), Config());
  EXPECT_THAT(Summaries(up.diags), ElementsAre("Unexpected router interface update"));
  EXPECT_EQ(up.diags[0].detail, "All ze5_router_interface attributes force replacement; this is a provider bug.");
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

TEST_F(RouterInterfaceTest, DeleteTreatsNotFoundAsSuccess) {
  struct Case {
    int status;
    std::vector<std::string> summaries;
  } cases[] = {{200, {}}, {404, {}}, {409, {"Error detaching the subnet from the router"}}};
  // A 404 means the attachment is already gone, the outcome a delete wants, so it succeeds. A 409
  // has to surface, or the host would forget an interface that still exists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h.fake.api.Reset();
    h.fake.api.On("PUT", kRemove, {c.status, c.status >= 400 ? R"({"message":"x"})" : "{}"});
    EXPECT_EQ(Summaries(h.Destroy("ze5_router_interface", State()).diags), c.summaries);
    auto sent = h.fake.api.Requests("PUT", kRemove);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"subnet_id", "s1"}}));
  }
}

TEST_F(RouterInterfaceTest, ImportSplitsAtTheFirstSlash) {
  struct Case {
    std::string id;
    const char* router;  // nullptr: refused
    const char* subnet;
  } cases[] = {
      {"R/S", "R", "S"}, {"R/S/T", "R", "S/T"}, {"R", nullptr, nullptr}, {"/S", nullptr, nullptr},
      {"R/", nullptr, nullptr}, {"", nullptr, nullptr},
  };
  // Splitting R/S/T at its first slash gives router R and subnet S/T. An empty half is refused on
  // either side, as is an id with no slash.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Step imported = h.Import("ze5_router_interface", c.id);
    if (!c.router) {
      EXPECT_THAT(Summaries(imported.diags), ElementsAre("Invalid import id"));
      EXPECT_EQ(imported.diags[0].detail,
                "ze5_router_interface import wants <router_id>/<subnet_id>, got \"" + c.id + "\"");
      EXPECT_FALSE(imported.diags[0].path);
      continue;
    }
    ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
    EXPECT_EQ(Attr(imported.value, "id"), tf::Value::String(c.id));
    EXPECT_EQ(Attr(imported.value, "router_id"), Str(c.router));
    EXPECT_EQ(Attr(imported.value, "subnet_id"), Str(c.subnet));
    // Import fills in what the id itself says and sends no request, so the port is still null at
    // this point.
    EXPECT_TRUE(Attr(imported.value, "port_id").IsNull());
  }
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

}  // namespace
}  // namespace ze5::provider::testing
