// ze5_floating_ip through the engine against the fake platform: the pool's resolution, the
// association by server or by port and its roll-back, moves in place, the read-back that finds
// the server behind a port, release and import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using Json = nlohmann::json;

// The fakes are registered, and the recorded requests looked up, under these same strings, so a
// path changed here changes both sides at once. kFIP fixes the id to fip-1, which is also the id
// in every FIPAnswer, so the calls that follow an allocation land on it. A single port is read at
// kPorts plus "/" and its id, apart from the listing at kPorts.
const std::string kNetworks = kProxy + "network/v2.0/networks";
const std::string kFIPs = kProxy + "network/v2.0/floatingips";
const std::string kFIP = kFIPs + "/fip-1";
const std::string kPorts = kProxy + "network/v2.0/ports";
constexpr const char* kType = "ze5_floating_ip";

std::string Networks(std::vector<std::pair<const char*, const char*>> nets) {
  // Starting from Json::array() makes an empty argument print as [] and not null, which the cases
  // without external networks rely on. The order given is kept, and the fallback to the first
  // network depends on it.
  Json list = Json::array();
  for (const auto& [id, name] : nets) list.push_back({{"id", id}, {"name", name}, {"router:external", true}});
  return Json{{"networks", list}}.dump();
}

// ext-1 "public", ext-2 "public-network", ext-3 and ext-4 both "edge", ext-5 named "ext-1".
const std::string kExternal = Networks(
    {{"ext-1", "public"}, {"ext-2", "public-network"}, {"ext-3", "edge"}, {"ext-4", "edge"}, {"ext-5", "ext-1"}});

// The address as the service shows it; an empty port means unassociated.
std::string FIPAnswer(const std::string& network, const std::string& port = "") {
  Json f = {{"id", "fip-1"}, {"floating_ip_address", "203.0.113.7"}, {"floating_network_id", network},
            {"status", port.empty() ? "DOWN" : "ACTIVE"}, {"router_id", nullptr}};
  // Both branches must be Json for the conditional to have one type, and Json(nullptr) sends a
  // real JSON null where an unassociated port would otherwise appear as "".
  f["port_id"] = port.empty() ? Json(nullptr) : Json(port);
  f["fixed_ip_address"] = port.empty() ? Json(nullptr) : Json("10.0.0.5");
  return Json{{"floatingip", f}}.dump();
}

// The device_id ties a port to its server. The first pair is what the tests mean by a server's
// first port, so the order of the argument matters.
std::string Ports(std::vector<std::pair<const char*, const char*>> ports) {
  Json list = Json::array();
  for (const auto& [id, device] : ports) list.push_back({{"id", id}, {"device_id", device}});
  return Json{{"ports", list}}.dump();
}

// The answer for one port is an object under "port", not a list under "ports". An empty device
// stands for a port that belongs to no server.
std::string PortAnswer(const char* id, const char* device) {
  return Json{{"port", {{"id", id}, {"device_id", device}}}}.dump();
}

// A null pointer becomes a typed null, the attribute left out, while "" becomes a known empty
// string. The tests depend on this difference: port_id null and port_id "" both mean no
// association on create, yet each must come back in state as it was written.
tf::Value Opt(const char* s) { return s ? Str(s) : tf::Value::Null(tf::Type::String()); }

// The association PUTs sent, as their port ids (null for a disassociation).
std::vector<Json> Associations(const fakes::Server& api) {
  // A PUT that disassociates still adds an element, a JSON null, so the size of the result is the
  // number of PUTs. An empty result therefore means that no association call was made, which
  // differs from one call that removed the port.
  std::vector<Json> out;
  for (const auto& r : api.Requests("PUT", kFIP)) out.push_back(Json::parse(r.body)["floatingip"]["port_id"]);
  return out;
}

// GoogleTest builds a new fixture for each test, so a harness and its fake platform are never
// shared between tests. Within a test the table loops reset only the fake API, and the provider
// stays configured from SetUp.
class FloatingIPTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a broken configuration shows up
  // once here and not as a string of unrelated failures.
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  tf::Value Config(const char* pool, const char* server, const char* port) {
    return h.ResourceConfig(kType, {{"pool", Opt(pool)}, {"server_id", Opt(server)}, {"port_id", Opt(port)}});
  }
  // The network is ext-2 and the status ACTIVE whatever the arguments are. A test that answers
  // something else, such as ext-9, can thus tell a value refreshed from the platform from one
  // merely carried over. The pool is independent of the network id, because state may hold a name.
  tf::Value State(const char* pool, const char* server, const char* port) {
    return h.ResourceConfig(kType, {{"id", Str("fip-1")},
                                    {"pool", Opt(pool)},
                                    {"server_id", Opt(server)},
                                    {"address", Str("203.0.113.7")},
                                    {"fixed_address", Opt(port ? "10.0.0.5" : nullptr)},
                                    {"port_id", Opt(port)},
                                    {"network_id", Str("ext-2")},
                                    {"status", Str("ACTIVE")}});
  }
  // Answers the ports of srv-1 (p1, p2), srv-2 (p3) and none for any other server.
  void ServePorts() {
    // The whole query string is compared, so a listing that filters by another parameter, or by
    // more than device_id, falls through to the empty list and looks like a server without ports.
    h.fake.api.On("GET", kPorts, [](const fakes::Recorded& r) {
      if (r.query == "device_id=srv-1") return fakes::Answer(200, Ports({{"p1", "srv-1"}, {"p2", "srv-1"}}));
      if (r.query == "device_id=srv-2") return fakes::Answer(200, Ports({{"p3", "srv-2"}}));
      return fakes::Answer(200, Ports({}));
    });
  }

  Harness h;
};

TEST_F(FloatingIPTest, CreateResolvesThePool) {
  // The allocated id serves as the fake's answer and as the expected request body, and state_pool
  // is what state must hold for the pool. For "public" these differ: ext-1 is sent and becomes
  // network_id, while pool stays "public". The detail is compared only in the cases that expect a
  // failure.
  struct Case {
    const char* pool;
    std::string networks;
    const char* allocated;  // nullptr when resolution fails
    const char* state_pool;
    std::string detail;
  } cases[] = {
      {nullptr, kExternal, "ext-2", "ext-2", ""},  // the default: "public-network", not the first listed
      {nullptr, Networks({{"ext-7", "a"}, {"ext-8", "b"}}), "ext-7", "ext-7", ""},  // else the first
      {"ext-1", kExternal, "ext-1", "ext-1", ""},    // an id wins over ext-5's name
      {"public", kExternal, "ext-1", "public", ""},  // a name stays as written
      // An explicit "" picks the default too, and stays "" in state.
      {"", kExternal, "ext-2", "", ""},
      {"edge", kExternal, nullptr, nullptr, "2 external networks named \"edge\" — use the id"},
      {"Public", kExternal, nullptr, nullptr, "no external network named or identified \"Public\""},
      {"a\"b", kExternal, nullptr, nullptr, "no external network named or identified \"a\\\"b\""},
      {nullptr, Networks({}), nullptr, nullptr, "no external network found (router:external) — set pool explicitly"},
      {"public", Networks({}), nullptr, nullptr, "no external network named or identified \"public\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pool ? c.pool : "null") + " / " + c.networks);
    // The request counts below are per case, so the requests and routes of the previous case have
    // to go first.
    h.fake.api.Reset();
    h.fake.api.On("GET", kNetworks, {200, c.networks});
    h.fake.api.On("POST", kFIPs, {201, FIPAnswer(c.allocated ? c.allocated : "")});
    h.fake.api.On("GET", kFIP, {200, FIPAnswer(c.allocated ? c.allocated : "")});
    Step made = h.Create(kType, Config(c.pool, nullptr, nullptr));
    auto lists = h.fake.api.Requests("GET", kNetworks);
    // The count covers the plan and the apply together, so one listing means that the pool is
    // resolved once for the whole create.
    ASSERT_EQ(lists.size(), 1u);
    // Both spellings are the same query, since the colon may be sent plain or percent-encoded.
    EXPECT_THAT(lists[0].query, AnyOf("router:external=true", "router%3Aexternal=true"));
    if (!c.allocated) {
      EXPECT_THAT(Summaries(made.diags), ElementsAre("Error resolving the floating-IP pool"));
      EXPECT_EQ(made.diags[0].detail, c.detail);
      // Resolution comes before allocation, so a pool that cannot be resolved leaves no address on
      // the platform that would need releasing.
      EXPECT_TRUE(h.fake.api.Requests("POST", kFIPs).empty());
      continue;
    }
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    auto sent = h.fake.api.Requests("POST", kFIPs);
    ASSERT_EQ(sent.size(), 1u);
    // The whole body is compared, so a port or any other extra field in the allocation would fail
    // here; the association is a separate PUT. The extra parentheses keep the macro from splitting
    // the braced list at its commas.
    EXPECT_EQ(Json::parse(sent[0].body), (Json{{"floatingip", {{"floating_network_id", c.allocated}}}}));
    EXPECT_EQ(Attr(made.value, "pool"), Str(c.state_pool));
    EXPECT_EQ(Attr(made.value, "network_id"), Str(c.allocated));
    EXPECT_EQ(Attr(made.value, "id"), Str("fip-1"));
    EXPECT_EQ(Attr(made.value, "address"), Str("203.0.113.7"));
    EXPECT_EQ(Attr(made.value, "status"), Str("DOWN"));
    EXPECT_EQ(Attr(made.value, "fixed_address"), Opt(nullptr));
    EXPECT_EQ(Attr(made.value, "port_id"), Opt(nullptr));
  }
  // Here the listing itself fails: the summary is the same as for an unknown pool, but the detail
  // carries the platform's own message and the HTTP status.
  h.fake.api.Reset();
  h.fake.api.On("GET", kNetworks, {503, R"({"message":"down"})"});
  Step failed = h.Create(kType, Config(nullptr, nullptr, nullptr));
  EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error resolving the floating-IP pool"));
  EXPECT_EQ(failed.diags[0].detail, "down (HTTP 503)");
}

TEST_F(FloatingIPTest, CreateAssociatesWithTheServersFirstPortOrTheGivenPort) {
  // The port sent and the port in state are separate columns because of the last row: with port_id
  // "" nothing is sent and the platform answers null, yet state must keep "" to agree with the
  // configuration.
  struct Case {
    const char* server;
    const char* port;
    const char* associated;  // the port sent; nullptr for no association call
    bool lists_ports;
    const char* state_port;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, nullptr},
      {"srv-1", nullptr, "p1", true, "p1"},
      {nullptr, "vip-1", "vip-1", false, "vip-1"},
      {nullptr, "", nullptr, false, ""},  // explicitly no port: "" stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server ? c.server : "-") + " " + (c.port ? c.port : "null"));
    h.fake.api.Reset();
    ServePorts();
    h.fake.api.On("GET", kNetworks, {200, kExternal});
    h.fake.api.On("POST", kFIPs, {201, FIPAnswer("ext-2")});
    h.fake.api.On("PUT", kFIP, {200, FIPAnswer("ext-2", c.associated ? c.associated : "")});
    h.fake.api.On("GET", kFIP, {200, FIPAnswer("ext-2", c.associated ? c.associated : "")});
    Step made = h.Create(kType, Config(nullptr, c.server, c.port));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    // Ports are listed only to turn a server into a port. A port given alone is used as it is, so
    // vip-1 is associated without a listing.
    EXPECT_EQ(h.fake.api.Requests("GET", kPorts).size(), c.lists_ports ? 1u : 0u);
    if (c.associated) {
      EXPECT_THAT(Associations(h.fake.api), ElementsAre(Json(c.associated)));
    } else {
      EXPECT_TRUE(Associations(h.fake.api).empty());
    }
    EXPECT_EQ(Attr(made.value, "port_id"), Opt(c.state_port));
    EXPECT_EQ(Attr(made.value, "server_id"), Opt(c.server));
    EXPECT_EQ(Attr(made.value, "fixed_address"), Opt(c.associated ? "10.0.0.5" : nullptr));
    EXPECT_TRUE(h.fake.api.Requests("DELETE", kFIP).empty());
  }
}

// An address that ends up in state is one the platform still holds: released when placing it
// fails, kept in state when the release fails too or when only the read-back failed.
TEST_F(FloatingIPTest, CreateReleasesTheAddressOnlyWhenPlacingItFails) {
  // The answers stand in the order in which a create needs them, with the release as the
  // roll-back; those after the failing step are fillers. releases counts the DELETE calls made,
  // not those that succeeded, so a row with one release and tracked true is an attempt that failed
  // and left the address allocated.
  struct Case {
    const char* name;
    fakes::Answer allocate, ports, associate, release, read;
    std::string summary, detail;
    std::size_t releases;
    bool tracked;
  } cases[] = {
      {"server without ports", {201, FIPAnswer("ext-2")}, {200, Ports({})}, {200, ""}, {204, ""}, {200, ""},
       "Error resolving the server port", "server srv-9 has no Neutron ports — attach a network first", 1, false},
      {"port listing fails", {201, FIPAnswer("ext-2")}, {500, R"({"message":"boom"})"}, {200, ""}, {204, ""},
       {200, ""}, "Error resolving the server port", "boom (HTTP 500)", 1, false},
      {"port listing and release fail", {201, FIPAnswer("ext-2")}, {500, R"({"message":"boom"})"}, {200, ""},
       {500, R"({"message":"x"})"}, {200, ""}, "Error resolving the server port", "boom (HTTP 500)", 1, true},
      // The failed release is not reported over the reason.
      {"association refused", {201, FIPAnswer("ext-2")}, {200, Ports({{"p9", "srv-9"}})},
       {409, R"({"NeutronError":{"message":"port in use"}})"}, {500, R"({"message":"x"})"}, {200, ""},
       "Error associating the floating IP", "port in use (HTTP 409)", 1, true},
      {"association refused, released", {201, FIPAnswer("ext-2")}, {200, Ports({{"p9", "srv-9"}})},
       {409, R"({"NeutronError":{"message":"port in use"}})"}, {204, ""}, {200, ""},
       "Error associating the floating IP", "port in use (HTTP 409)", 1, false},
      {"allocation refused", {409, R"({"message":"quota"})"}, {200, ""}, {200, ""}, {204, ""}, {200, ""},
       "Error allocating floating IP", "quota (HTTP 409)", 0, false},
      // Placed and then unreadable: kept on the platform and in state.
      {"read-back fails", {201, FIPAnswer("ext-2")}, {200, Ports({{"p9", "srv-9"}})}, {200, ""}, {204, ""},
       {503, R"({"message":"down"})"}, "Error reading floating IP after create", "down (HTTP 503)", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kNetworks, {200, kExternal});
    h.fake.api.On("POST", kFIPs, c.allocate);
    h.fake.api.On("GET", kPorts, c.ports);
    h.fake.api.On("PUT", kFIP, c.associate);
    h.fake.api.On("DELETE", kFIP, c.release);
    h.fake.api.On("GET", kFIP, c.read);
    Step made = h.Create(kType, Config(nullptr, "srv-9", nullptr));
    // ElementsAre asks for exactly one diagnostic, so a release that also fails must not add a
    // second one.
    EXPECT_THAT(Summaries(made.diags), ElementsAre(c.summary));
    EXPECT_EQ(made.diags[0].detail, c.detail);
    if (c.tracked) {
      // The id can only come from the allocation's answer here, since no readable GET has followed
      // it. It has to reach state all the same, or the host would lose sight of an address that
      // still exists.
      ExpectTracked(h, kType, made, Str("fip-1"));
    } else {
      EXPECT_TRUE(made.value.IsNull());
    }
    EXPECT_EQ(h.fake.api.Requests("DELETE", kFIP).size(), c.releases);
  }
}

TEST_F(FloatingIPTest, MovesAndRemovesTheAssociationInPlace) {
  struct Case {
    const char* name;
    const char* server;
    const char* port;
    const char* current;  // the platform's port before the update
    // {nullptr} expects one PUT that carries a JSON null, while {} expects no PUT at all.
    std::vector<Json> associations;
    bool lists_ports;
    const char* state_port;
  } cases[] = {
      {"to another server", "srv-2", nullptr, "p1", {"p3"}, true, "p3"},
      {"to a port", nullptr, "vip-1", "p1", {"vip-1"}, false, "vip-1"},
      {"server removed", nullptr, nullptr, "p1", {nullptr}, false, nullptr},
      {"explicitly no port", nullptr, "", "p1", {nullptr}, false, ""},
      // Already where it should be (moved outside, not refreshed): no association call.
      {"already there", "srv-2", nullptr, "p3", {}, true, "p3"},
  };
  // State says p1 in every case. In the last row the platform already says p3, so skipping the PUT
  // there shows that the update compares the wanted port with the platform's and not with the
  // state.
  const tf::Value prior = State("ext-2", "srv-1", "p1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    ServePorts();
    // This is the port the platform holds once the update is done: the current one when no PUT is
    // expected, none for a null, otherwise the port sent. For example {"p3"} gives "p3", {nullptr}
    // gives "" and {} keeps "p3" from current.
    const std::string after = c.associations.empty() ? c.current
                              : c.associations[0].is_null() ? ""
                                                            : c.associations[0].get<std::string>();
    // The queued answer serves the read before the change, and the standing one below serves the
    // read after it.
    h.fake.api.Queue("GET", kFIP, {200, FIPAnswer("ext-2", c.current)});
    h.fake.api.On("GET", kFIP, {200, FIPAnswer("ext-2", after)});
    h.fake.api.On("PUT", kFIP, {200, FIPAnswer("ext-2", after)});
    // The pool is not configured: it keeps its value, so the move is no replacement.
    const tf::Value config = Config(nullptr, c.server, c.port);
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, prior, config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    EXPECT_EQ(Attr(plan.value, "pool"), Str("ext-2"));
    Step up = h.Apply(kType, prior, plan.value, config);
    ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
    EXPECT_EQ(Associations(h.fake.api), c.associations);
    EXPECT_EQ(h.fake.api.Requests("GET", kPorts).size(), c.lists_ports ? 1u : 0u);
    // Without a PUT the first read already describes the result, so there is no second one. The
    // count also spans the plan, which therefore makes no read of its own.
    EXPECT_EQ(h.fake.api.Requests("GET", kFIP).size(), c.associations.empty() ? 1u : 2u);
    EXPECT_EQ(Attr(up.value, "port_id"), Opt(c.state_port));
    EXPECT_EQ(Attr(up.value, "server_id"), Opt(c.server));
    EXPECT_EQ(Attr(up.value, "id"), Str("fip-1"));
    EXPECT_EQ(Attr(up.value, "pool"), Str("ext-2"));
  }
}

TEST_F(FloatingIPTest, ANewPoolReplacesTheAddress) {
  // No answers are registered, so the plan has to decide from the stored and the configured pool
  // strings alone, without resolving either to a network id.
  std::vector<tf::Path> replace;
  Step plan = h.Plan(kType, State("public", nullptr, nullptr), Config("edge", nullptr, nullptr), &replace);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_THAT(replace, ElementsAre(tf::Path::Root("pool")));
}

TEST_F(FloatingIPTest, UpdateFailuresNameTheirStepAndChangeNothingBeforeThePortIsKnown) {
  // The rows follow the order of an update: read, find the port, associate, read back. puts is 0
  // for a failure in the first two steps, so a server without ports leaves the address on p1, and
  // 1 once the association has been tried.
  struct Case {
    const char* name;
    fakes::Answer first_read, ports, associate, second_read;
    std::string summary;
    std::size_t puts;
  } cases[] = {
      {"read before", {500, R"({"message":"x"})"}, {200, Ports({{"p3", "srv-2"}})}, {200, ""}, {200, ""},
       "Error reading floating IP before update", 0},
      {"server without ports", {200, FIPAnswer("ext-2", "p1")}, {200, Ports({})}, {200, ""}, {200, ""},
       "Error resolving the server port", 0},
      {"association refused", {200, FIPAnswer("ext-2", "p1")}, {200, Ports({{"p3", "srv-2"}})},
       {409, R"({"message":"x"})"}, {200, ""}, "Error updating the floating-IP association", 1},
      {"read after", {200, FIPAnswer("ext-2", "p1")}, {200, Ports({{"p3", "srv-2"}})}, {200, ""},
       {500, R"({"message":"x"})"}, "Error reading floating IP after update", 1},
  };
  const tf::Value prior = State("ext-2", "srv-1", "p1");
  const tf::Value config = Config(nullptr, "srv-2", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    // Queueing the first read separately lets one path fail before the change in one row and after
    // it in another.
    h.fake.api.Queue("GET", kFIP, c.first_read);
    h.fake.api.On("GET", kFIP, c.second_read);
    h.fake.api.On("GET", kPorts, c.ports);
    h.fake.api.On("PUT", kFIP, c.associate);
    Step plan = h.Plan(kType, prior, config);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    Step up = h.Apply(kType, prior, plan.value, config);
    EXPECT_THAT(Summaries(up.diags), ElementsAre(c.summary));
    EXPECT_EQ(h.fake.api.Requests("PUT", kFIP).size(), c.puts);
  }
}

TEST_F(FloatingIPTest, ReadFindsTheServerBehindThePortExceptInPortMode) {
  // The server is looked up through the platform's port unless state holds a port and a null
  // server, which is port mode: there even a port with a device leaves server_id null. A lookup
  // that fails is no error and keeps the old server, while the port still moves, here from p1 to
  // p3. An empty device clears the server. An explicit "" survives as long as the platform has no
  // association.
  struct Case {
    const char* name;
    const char* server;  // in state
    const char* port;    // in state
    const char* platform_port;
    fakes::Answer port_get;
    const char* want_server;
    const char* want_port;
    std::size_t port_gets;
  } cases[] = {
      {"same server", "srv-1", "p1", "p1", {200, PortAnswer("p1", "srv-1")}, "srv-1", "p1", 1},
      {"moved to another server", "srv-1", "p1", "p3", {200, PortAnswer("p3", "srv-2")}, "srv-2", "p3", 1},
      {"found on a server", nullptr, nullptr, "p1", {200, PortAnswer("p1", "srv-1")}, "srv-1", "p1", 1},
      {"port without device", "srv-1", "p1", "p7", {200, PortAnswer("p7", "")}, nullptr, "p7", 1},
      {"unreadable port", "srv-1", "p1", "p3", {500, R"({"message":"x"})"}, "srv-1", "p3", 1},
      {"port mode", nullptr, "vip-1", "vip-2", {200, PortAnswer("vip-2", "lb-1")}, nullptr, "vip-2", 0},
      {"disassociated", "srv-1", "p1", "", {200, ""}, nullptr, nullptr, 0},
      {"explicitly no port", nullptr, "", "", {200, ""}, nullptr, "", 0},
      {"explicitly no server", "", nullptr, "", {200, ""}, "", nullptr, 0},
      {"empty server found on one", "", nullptr, "p1", {200, PortAnswer("p1", "srv-1")}, "srv-1", "p1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    // ext-9 differs from the ext-2 in state, so the checks below show that network_id follows the
    // platform while pool keeps the text "public".
    h.fake.api.On("GET", kFIP, {200, FIPAnswer("ext-9", c.platform_port)});
    h.fake.api.On("GET", kPorts + "/" + c.platform_port, c.port_get);
    Step read = h.Read(kType, State("public", c.server, c.port));
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Attr(read.value, "server_id"), Opt(c.want_server));
    EXPECT_EQ(Attr(read.value, "port_id"), Opt(c.want_port));
    EXPECT_EQ(Attr(read.value, "pool"), Str("public"));
    EXPECT_EQ(Attr(read.value, "network_id"), Str("ext-9"));
    EXPECT_EQ(h.fake.api.Requests("GET", kPorts + "/" + c.platform_port).size(), c.port_gets);
  }

  // A 404 means the address no longer exists: the read answers null without a diagnostic, and the
  // host drops the object from state. The 503 below says nothing about whether it exists, so that
  // has to be an error.
  h.fake.api.On("GET", kFIP, {404, R"({"NeutronError":{"message":"gone"}})"});
  Step gone = h.Read(kType, State("public", "srv-1", "p1"));
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());
  h.fake.api.On("GET", kFIP, {503, R"({"message":"down"})"});
  EXPECT_THAT(Summaries(h.Read(kType, State("public", "srv-1", "p1")).diags), ElementsAre("Error reading floating IP"));
}

TEST_F(FloatingIPTest, ImportFillsServerPortAndPoolFromThePlatform) {
  // The import runs before any answer is registered, so it must manage without the platform; the
  // read that follows fills in everything but the id.
  Step imported = h.Import(kType, "fip-1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  h.fake.api.On("GET", kFIP, {200, FIPAnswer("ext-2", "p1")});
  h.fake.api.On("GET", kPorts + "/p1", {200, PortAnswer("p1", "srv-1")});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  // The whole object is compared. No pool was ever configured for an import, so the read takes the
  // network id, ext-2, as its value.
  EXPECT_EQ(read.value, State("ext-2", "srv-1", "p1"));
  // The configuration that made it plans nothing.
  Step plan = h.Plan(kType, read.value, Config(nullptr, "srv-1", nullptr));
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_EQ(plan.value, read.value);
}

TEST_F(FloatingIPTest, DeleteReleasesWithoutDisassociatingAndTreatsNotFoundAsSuccess) {
  // Each row expects a single DELETE, so a 409 is reported and not retried. The state is
  // associated with p1, yet no PUT may come first.
  struct Case {
    int status;
    std::vector<std::string> summaries;
  } cases[] = {{204, {}}, {404, {}}, {409, {"Error releasing floating IP"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kFIP, {c.status, c.status >= 400 ? R"({"message":"x"})" : ""});
    EXPECT_EQ(Summaries(h.Destroy(kType, State("ext-2", "srv-1", "p1")).diags), c.summaries);
    EXPECT_EQ(h.fake.api.Requests("DELETE", kFIP).size(), 1u);
    EXPECT_TRUE(h.fake.api.Requests("PUT", kFIP).empty());
  }
}

// An import reads both server_id and port_id back, so a configuration generated from it holds
// both: it validates, plans nothing, and the address stays on that port. Together they name one
// port of the server, so neither may be "", and a port of another server is refused before the
// address stays allocated.
TEST_F(FloatingIPTest, ServerAndPortTogetherNameOnePortOfTheServer) {
  // Only a known "" beside a filled-in partner is refused. An unknown port passes, because its
  // value may still turn out to be a port of that server, and a null port is plain server mode.
  struct Case {
    tf::Value server, port;
    std::size_t errors;
  } validation[] = {
      {Str("srv-1"), Str("p1"), 0},
      {Str("srv-1"), Str(""), 1},  // "no association" and "this server's port" at once
      {Str(""), Str("p1"), 1},
      {Str("srv-1"), tf::Value::Unknown(tf::Type::String()), 0},
      {Str("srv-1"), Opt(nullptr), 0},
  };
  const tf::Type t = h.ResourceSchema(kType).ValueType();
  for (const Case& c : validation) {
    SCOPED_TRACE(c.port.IsKnown() ? c.server.AsString() + "/" + c.port.AsString() : "not known");
    const tf::Value config = h.ResourceConfig(kType, {{"server_id", c.server}, {"port_id", c.port}});
    auto r = h.server->ValidateResourceConfig(Context::Background(), {kType, Encode(config, t)});
    ASSERT_EQ(r.diags.Size(), c.errors) << r.diags.String();
    for (const tf::Diagnostic& d : r.diags) EXPECT_EQ(d.summary, "Invalid Attribute Combination");
  }

  // The state of an import and the configuration generated from it: an empty plan.
  h.fake.api.On("GET", kFIP, {200, FIPAnswer("ext-2", "p2")});
  h.fake.api.On("GET", kPorts + "/p2", {200, PortAnswer("p2", "srv-1")});
  // State starts with neither server nor port, so both values below come from the platform: p2
  // from the address, and srv-1 from that port's device.
  Step read = h.Read(kType, State("ext-2", nullptr, nullptr));
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  const tf::Value generated = Config("ext-2", "srv-1", "p2");
  EXPECT_EQ(Attr(read.value, "server_id"), Str("srv-1"));
  EXPECT_EQ(Attr(read.value, "port_id"), Str("p2"));
  Step plan = h.Plan(kType, read.value, generated);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  // Equality also rules out unknown values in the plan, so nothing is left to be computed again
  // when both attributes are configured.
  EXPECT_EQ(plan.value, read.value);

  // With both attributes set, the named port is read and its device compared with the server. That
  // happens after the allocation, so a mismatch or a missing port costs one release, and it
  // happens before the PUT, so associations stays empty.
  struct Placed {
    const char* port;
    fakes::Answer port_get;
    std::vector<std::string> summaries;
    std::string detail;
    std::vector<Json> associations;
    std::size_t releases;
  } creates[] = {
      {"p2", {200, PortAnswer("p2", "srv-1")}, {}, "", {Json("p2")}, 0},  // the server's second port, not its first
      {"p3", {200, PortAnswer("p3", "srv-2")}, {"Error resolving the server port"},
       "port_id p3 is not a port of the server srv-1 (it belongs to srv-2) \u2014 set only server_id to use the "
       "server's first port, only port_id for that port, or a port of that server",
       {}, 1},
      {"p7", {404, R"({"NeutronError":{"message":"no port"}})"}, {"Error resolving the server port"},
       "no port (HTTP 404)", {}, 1},
  };
  for (const Placed& c : creates) {
    SCOPED_TRACE(c.port);
    h.fake.api.Reset();
    // The listing for srv-1 starts with p1, so a create that fell back to the server's first port
    // would send p1 and fail the p2 row.
    ServePorts();
    h.fake.api.On("GET", kPorts + "/" + c.port, c.port_get);
    h.fake.api.On("GET", kNetworks, {200, kExternal});
    h.fake.api.On("POST", kFIPs, {201, FIPAnswer("ext-2")});
    h.fake.api.On("PUT", kFIP, {200, FIPAnswer("ext-2", c.port)});
    h.fake.api.On("GET", kFIP, {200, FIPAnswer("ext-2", c.port)});
    h.fake.api.On("DELETE", kFIP, {204, ""});
    Step made = h.Create(kType, Config(nullptr, "srv-1", c.port));
    EXPECT_EQ(Summaries(made.diags), c.summaries);
    if (!c.summaries.empty()) {
      EXPECT_EQ(made.diags[0].detail, c.detail);
    }
    // The fake answers the PUT with the expected port whatever was sent, so this check, and not
    // the port in state, proves which port was requested.
    EXPECT_EQ(Associations(h.fake.api), c.associations);
    EXPECT_EQ(h.fake.api.Requests("DELETE", kFIP).size(), c.releases);
    if (c.summaries.empty()) {
      EXPECT_EQ(Attr(made.value, "port_id"), Str(c.port));
      EXPECT_EQ(Attr(made.value, "server_id"), Str("srv-1"));
    }
  }
}

}  // namespace
}  // namespace ze5::provider::testing
