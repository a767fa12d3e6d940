// How the OpenStack operations fail: platform errors through each sender, connection failures,
// answers that do not decode, answers without their envelope, empty identifiers, and creates
// whose answer names no object.
#include <gtest/gtest.h>

#include "client/openstack.h"
#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

using Call = std::function<Status(const Client&, const Context&)>;

// One operation per way of sending: the compute sender with and without its microversion
// header, and the plain proxy sender, in each service area.
struct SenderCase {
  // Goes into SCOPED_TRACE, so a failed check inside the shared loop says which sender it belongs
  // to.
  const char* name;
  // Takes the client and context as arguments and captures nothing, so the table can be built
  // before or without a particular Platform. Operations that return a record are wrapped in
  // StatusOf to fit this signature.
  Call call;
  // Together with path this must match the request that call really makes, because the fake's
  // answers are queued under that pair.
  const char* method;
  // Held without the proxy prefix. The test puts kProxy in front when it queues an answer.
  std::string path;
};

// Two tests walk this table, so a new row has to suit both: it must make a single request when it
// fails, and report a platform error both for an error status and for a refused connection. The
// literal ids in each call ("s1", "v1", "lb1") must agree with the path beside it.
std::vector<SenderCase> SenderCases() {
  return {
      {"openstackMV with the header (ServerGet)", [](const Client& c, const Context& x) { return StatusOf(c.ServerGet(x, "s1")); },
       "GET", "compute/v2.1/servers/s1"},
      {"openstackMV without the header (ServerDelete)", [](const Client& c, const Context& x) { return c.ServerDelete(x, "s1"); },
       "DELETE", "compute/v2.1/servers/s1"},
      {"OpenStack, block storage (VolumeExtend)", [](const Client& c, const Context& x) { return c.VolumeExtend(x, "v1", 2); },
       "POST", "volume/v3/volumes/v1/action"},
      {"OpenStack, networking (NetworkList)", [](const Client& c, const Context& x) { return StatusOf(c.NetworkList(x, {})); },
       "GET", "network/v2.0/networks"},
      {"OpenStack, load balancing (LoadBalancerGet)",
       [](const Client& c, const Context& x) { return StatusOf(c.LoadBalancerGet(x, "lb1")); }, "GET",
       "load-balancer/v2/lbaas/loadbalancers/lb1"},
  };
}

TEST(OpsFailures, PlatformErrorsReachTheCallerThroughEverySender) {
  // One fake serves all the rows, which is why each round starts by resetting it.
  Platform p;
  for (const SenderCase& c : SenderCases()) {
    SCOPED_TRACE(c.name);
    // Without the reset, requests from earlier rows would be counted in the check for two calls at
    // the end of the round.
    p.Reset();
    // Both answers are queued for the same method and path, and the order matters: the first call
    // below expects the 404 and the second the 409.
    p.api.Queue(c.method, kProxy + c.path, fakes::Answer(404));
    // The 409 carries an error body in the form the services use: an outer key naming the fault,
    // with the message inside. The 404 above is given no body, so the two calls cover an error
    // with details and one without.
    p.api.Queue(c.method, kProxy + c.path,
                fakes::Answer(409, R"({"conflictingRequest":{"code":409,"message":"Cannot act while resizing"}})"));

    // Takes the 404. With no message in the answer, the error text has to be built from the status
    // and the request.
    Status gone = c.call(*p.client, Context::Background());
    EXPECT_TRUE(HasPlatformError(gone, 404, "not_found"));
    // The EXPECT above lets the test go on after a mismatch, so the error is read only once the
    // call is known to have failed.
    if (!gone) {
      // For the ServerGet row the text must begin with "Not Found at GET ", then the fake's
      // address and the proxy prefix. The rest of the path is not compared, and the full text is
      // printed on a mismatch.
      EXPECT_TRUE(gone.error().text().starts_with("Not Found at " + std::string(c.method) + " " + p.api.URL() + kProxy))
          << gone.error().text();
    }

    Status busy = c.call(*p.client, Context::Background());
    // ASSERT rather than EXPECT, because the next lines dereference what AsError returns, and that
    // is a null pointer for an error that is not a platform error.
    ASSERT_TRUE(HasPlatformError(busy, 409, "conflict"));
    // The message is lifted out of the body's inner object, not replaced by a general text for the
    // status.
    EXPECT_EQ(AsError(busy.error())->Message, "Cannot act while resizing");
    // The outer key of the error body is kept as it stands, next to the client's own code
    // "conflict".
    EXPECT_EQ(AsError(busy.error())->Upstream, "conflictingRequest");
    // Two operations give two requests, so neither the 404 nor the 409 is tried again.
    EXPECT_EQ(p.Calls().size(), 2u);  // a failed ServerGet does not go on to the flavors
  }
}

TEST(OpsFailures, NoAnswerIsAConnectionError) {
  // The client is pointed at a local port where nothing listens instead of at the fake. No answers
  // are set up and no reset is needed, since no request of this test gets an answer.
  Platform p("https://127.0.0.1:" + std::to_string(fakes::ClosedPort()));
  for (const SenderCase& c : SenderCases()) {
    SCOPED_TRACE(c.name);
    Status st = c.call(*p.client, Context::Background());
    // Status 0 marks a failure without any HTTP answer, which keeps it apart from errors the
    // platform itself reported. The ASSERT also guards the dereferences that follow.
    ASSERT_TRUE(HasPlatformError(st, 0, "connection_error"));
    // Looks for one word only, so the wording around it may change. It shows that the cause of the
    // failure is passed on and not just the fact of it.
    EXPECT_NE(AsError(st.error())->Message.find("refused"), std::string::npos) << AsError(st.error())->Message;
  }
}

// A 2xx answer that does not fit the record fails with the sender's decode error.
TEST(OpsFailures, UndecodableAnswersFail) {
  // Shared by the rows and reset for each, so an answer set for one row is not left over for the
  // next.
  Platform p;
  struct Case {
    const char* name;
    Call call;
    const char* method;
    std::string path;
    // Sent back with status 200, so the call can fail only over what the body holds.
    std::string body;
  };
  // Each row spoils one thing: a field's type, the envelope, the outermost value or the JSON
  // syntax. The weight in the MemberList row is 2^64 - 1, which fits an unsigned 64-bit integer
  // but not a signed one, whose largest value is 9223372036854775807; it has to be refused, not
  // wrapped round to -1. Several rows give the bad value as text that would convert cleanly, such
  // as "10" or "22", to pin that numbers in quotes are not converted.
  const Case cases[] = {
      {"bootable as a JSON boolean", [](const Client& c, const Context& x) { return StatusOf(c.VolumeGet(x, "v1")); }, "GET",
       "volume/v3/volumes/v1", R"({"volume":{"id":"v1","bootable":true}})"},
      {"size as text", [](const Client& c, const Context& x) { return StatusOf(c.SnapshotGet(x, "n1")); }, "GET",
       "volume/v3/snapshots/n1", R"({"snapshot":{"size":"10"}})"},
      {"a fraction in an integer", [](const Client& c, const Context& x) { return StatusOf(c.FlavorList(x)); }, "GET",
       "compute/v2.1/flavors/detail", R"({"flavors":[{"id":"f","ram":1.5}]})"},
      {"a boolean in an integer", [](const Client& c, const Context& x) { return StatusOf(c.HealthMonitorGet(x, "h")); },
       "GET", "load-balancer/v2/lbaas/healthmonitors/h", R"({"healthmonitor":{"delay":true}})"},
      {"an integer beyond 64 bits", [](const Client& c, const Context& x) { return StatusOf(c.MemberList(x, "p")); }, "GET",
       "load-balancer/v2/lbaas/pools/p/members", R"({"members":[{"weight":18446744073709551615}]})"},
      {"tags as text", [](const Client& c, const Context& x) { return StatusOf(c.ServerList(x, {})); }, "GET",
       "compute/v2.1/servers/detail", R"({"servers":[{"id":"s","tags":"t"}]})"},
      {"a boolean as text", [](const Client& c, const Context& x) { return StatusOf(c.NetworkGet(x, "n")); }, "GET",
       "network/v2.0/networks/n", R"({"network":{"router:external":"yes"}})"},
      {"a list as an object", [](const Client& c, const Context& x) { return StatusOf(c.LoadBalancerGet(x, "l")); }, "GET",
       "load-balancer/v2/lbaas/loadbalancers/l", R"({"loadbalancer":{"listeners":{"id":"x"}}})"},
      {"an optional port as text", [](const Client& c, const Context& x) { return StatusOf(c.SecurityGroupGet(x, "g")); },
       "GET", "network/v2.0/security-groups/g", R"({"security_group":{"security_group_rules":[{"port_range_min":"22"}]}})"},
      {"an address version as text", [](const Client& c, const Context& x) { return StatusOf(c.ServerGet(x, "s")); }, "GET",
       "compute/v2.1/servers/s", R"({"server":{"addresses":{"n":[{"addr":"10.0.0.1","version":"4"}]}}})"},
      {"the envelope is no object", [](const Client& c, const Context& x) { return StatusOf(c.PortGet(x, "p")); }, "GET",
       "network/v2.0/ports/p", R"({"port":"p"})"},
      {"the answer is a list", [](const Client& c, const Context& x) { return StatusOf(c.ImageList(x)); }, "GET",
       "image/v2/images", R"([{"id":"i"}])"},
      {"invalid JSON", [](const Client& c, const Context& x) { return StatusOf(c.KeypairGet(x, "k")); }, "GET",
       "compute/v2.1/os-keypairs/k", R"({"keypair":)"},
      {"an interface answer that is a list",
       [](const Client& c, const Context& x) { return StatusOf(c.RouterAddInterface(x, "r", "sn")); }, "PUT",
       "network/v2.0/routers/r/add_router_interface", "[]"},
      {"a created rule with a text port",
       [](const Client& c, const Context& x) { return StatusOf(c.SecurityGroupRuleCreate(x, "g", {})); }, "POST",
       "network/v2.0/security-group-rules", R"({"security_group_rule":{"id":"r","port_range_max":"80"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.Reset();
    // The answer is a plain success, which takes the platform error path out of play.
    p.api.On(c.method, kProxy + c.path, fakes::Answer(200, c.body));
    Status st = c.call(*p.client, Context::Background());
    // Stops here on an unexpected success, since the checks below read the error.
    ASSERT_FALSE(st);
    // For the first row this gives "decode GET ", the full address of volume/v3/volumes/v1, then "
    // response: ". A maintainer who rewords the client's decode error must change it here and in
    // the test for missing objects.
    const std::string prefix = std::string("decode ") + c.method + " " + p.URL(c.path) + " response: ";
    EXPECT_TRUE(st.error().text().starts_with(prefix)) << st.error().text();
    // A text equal to the bare prefix would pass the check above, so this one demands that some
    // reason follows it.
    EXPECT_GT(st.error().text().size(), prefix.size());
    // A decode failure must not look like a platform error: callers that branch on a platform
    // status or code would otherwise take a 200 answer for a refusal.
    EXPECT_EQ(AsError(st.error()), nullptr);
  }
}

// A list answer without its envelope key (or with null there) is an empty list.
TEST(OpsFailures, ListAnswersWithoutTheirEnvelopeAreEmpty) {
  // These answers differ from the undecodable ones in that nothing in them has a wrong type; the
  // list is just not there.
  Platform p;
  struct Case {
    const char* name;
    // Gives a bool and not a Status, because a Status would lose the list and the test has to see
    // that it is empty.
    std::function<bool(const Client&, const Context&)> call;  // true: the empty result came back
    const char* method;
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"ServerList with null servers", [](const Client& c, const Context& x) {
         // The key is there but holds null, which must count the same as a missing key.
         auto r = c.ServerList(x, {});
         // Checks for success before looking at the list, so a failed call yields false and cannot
         // pass for an empty result.
         return r && r->empty();
       }, "GET", "compute/v2.1/servers/detail", R"({"servers":null})"},
      {"NetworkList under another key", [](const Client& c, const Context& x) {
         // The body does hold one network, but under "network" and not "networks". The result must
         // still be empty, which shows that no other key is searched.
         auto r = c.NetworkList(x, {});
         return r && r->empty();
       }, "GET", "network/v2.0/networks", R"({"network":[{"id":"n"}]})"},
      {"MemberList of {}", [](const Client& c, const Context& x) {
         // An empty object is the plainest case: no key at all, and still a success.
         auto r = c.MemberList(x, "p");
         return r && r->empty();
       }, "GET", "load-balancer/v2/lbaas/pools/p/members", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.Reset();
    p.api.On(c.method, kProxy + c.path, fakes::Answer(200, c.body));
    // False here means either that the call failed or that it returned entries; the trace names
    // the row but not which of the two happened.
    EXPECT_TRUE(c.call(*p.client, Context::Background()));
    // An empty result is taken as final: the client does not ask again.
    EXPECT_EQ(p.Calls().size(), 1u);
  }
}

// A read of one object whose answer lacks it (no envelope key, null there, a blank body) fails
// naming the object: an empty record would be acted on as the object's state.
TEST(OpsFailures, ObjectAnswersWithoutTheirObjectFail) {
  // This is the counterpart of the empty lists above: an absent list reads as "none", while an
  // absent object is an error.
  Platform p;
  struct Case {
    const char* name;
    Call call;
    const char* method;
    std::string path;
    std::string body;
    // Holds just the part after " response: ". It names the kind of object, the id that was asked
    // for and the envelope key that was looked up.
    std::string error;
  };
  // The bodies cover the ways an object can be absent: an empty JSON object, white space, JSON
  // null, no bytes at all, and another key in its place. The two ServerGet rows expect the same
  // text, so a blank body and {} are reported alike. The last row is an update, which returns the
  // changed object and is therefore held to the same rule as a read.
  const Case cases[] = {
      {"ServerGet of {}", [](const Client& c, const Context& x) { return StatusOf(c.ServerGet(x, "s")); }, "GET",
       "compute/v2.1/servers/s", "{}", "the answer for server \"s\" holds no \"server\" object"},
      {"ServerGet of a blank body", [](const Client& c, const Context& x) { return StatusOf(c.ServerGet(x, "s")); },
       "GET", "compute/v2.1/servers/s", " \n\t", "the answer for server \"s\" holds no \"server\" object"},
      {"VolumeGet of JSON null", [](const Client& c, const Context& x) { return StatusOf(c.VolumeGet(x, "v")); }, "GET",
       "volume/v3/volumes/v", "null", "the answer for volume \"v\" holds no \"volume\" object"},
      {"KeypairGet of an empty body", [](const Client& c, const Context& x) { return StatusOf(c.KeypairGet(x, "k")); },
       "GET", "compute/v2.1/os-keypairs/k", "", "the answer for keypair \"k\" holds no \"keypair\" object"},
      {"PortUpdateSecurityGroups under another key",
       [](const Client& c, const Context& x) { return StatusOf(c.PortUpdateSecurityGroups(x, "p", {"g"})); }, "PUT",
       "network/v2.0/ports/p", R"({"ports":{}})", "the answer for port \"p\" holds no \"port\" object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.Reset();
    p.api.On(c.method, kProxy + c.path, fakes::Answer(200, c.body));
    Status st = c.call(*p.client, Context::Background());
    ASSERT_FALSE(st);
    // Compared whole and not by prefix, since the reason is fully known. For the VolumeGet row it
    // ends in: the answer for volume "v" holds no "volume" object.
    EXPECT_EQ(st.error().text(),
              std::string("decode ") + c.method + " " + p.URL(c.path) + " response: " + c.error);
    // Callers can recognise this failure without comparing texts. The same predicate also holds
    // for an answer that is too large to read, tested below.
    EXPECT_TRUE(IsUndecodedAnswer(st.error()));
    // A ServerGet without its server must stop there and send no follow-up request.
    EXPECT_EQ(p.Calls().size(), 1u);
  }
}

// An answer beyond 32 MiB is read no further: it fails as an unread answer, never decoded
// from its prefix.
TEST(OpsFailures, AnAnswerOverTheCapFails) {
  // Needs a single case, so it calls ServerGet directly and uses no table.
  Platform p;
  // 32u << 20 is 33554432 bytes, and 16 more put the name alone over the limit before the JSON
  // around it is counted. The body is well formed, so its size is the one reason to fail.
  const std::string body = R"({"server":{"id":"s","name":")" + std::string((32u << 20) + 16, 'x') + R"("}})";
  // Not a JSON content type, so the fake does not compress it: quicker.
  p.api.On("GET", kProxy + "compute/v2.1/servers/s", fakes::Answer(200, body).Type("application/octet-stream"));
  auto r = p.client->ServerGet(Context::Background(), "s");
  ASSERT_FALSE(r);
  // The caller gets the same signal as for an answer that was read but could not be decoded: the
  // platform accepted the request, yet there is no record to use.
  EXPECT_TRUE(IsUndecodedAnswer(r.error()));
  // This text comes from the reading step, not the decoder: it has no "decode" prefix, names the
  // path without the host, and repeats the status 200 so that the reader sees the request itself
  // succeeded.
  EXPECT_EQ(r.error().text(),
            "GET /v1/openstack/compute/v2.1/servers/s: the platform answered 200 OK but its answer could not be read: "
            "the answer is larger than the 32 MiB read limit (HTTP 200)");
}

// An empty identifier would address the whole collection; nothing is sent.
TEST(OpsFailures, EmptyIdentifiersAreRefusedBeforeSending) {
  // No answers are set up, because no row may get as far as sending a request.
  Platform p;
  struct Case {
    Call call;
    // The name of the refused argument, without the fixed words that the test adds to it.
    const char* want;
  };
  const std::vector<std::string> none;
  // Where an operation checks two ids, each is left empty in its own row, as with MemberDelete:
  // first the pool id, then the member id. Some rows leave a later argument empty too, such as the
  // subnet in MemberCreate, and still expect the id to be named, since that argument is optional.
  // An operation that takes a new id in its path needs a row here.
  const Case cases[] = {
      {[](const Client& c, const Context& x) { return StatusOf(c.ServerGet(x, "")); }, "server id"},
      {[](const Client& c, const Context& x) { return c.ServerRename(x, "", "n"); }, "server id"},
      {[](const Client& c, const Context& x) { return c.ServerSetTags(x, "", {}); }, "server id"},
      {[](const Client& c, const Context& x) { return c.ServerResize(x, "", "f"); }, "server id"},
      {[](const Client& c, const Context& x) { return c.ServerConfirmResize(x, ""); }, "server id"},
      {[](const Client& c, const Context& x) { return c.ServerRevertResize(x, ""); }, "server id"},
      {[](const Client& c, const Context& x) { return c.ServerDelete(x, ""); }, "server id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.KeypairGet(x, "")); }, "keypair name"},
      {[](const Client& c, const Context& x) { return c.KeypairDelete(x, ""); }, "keypair name"},
      {[](const Client& c, const Context& x) { return StatusOf(c.VolumeGet(x, "")); }, "volume id"},
      {[](const Client& c, const Context& x) { return c.VolumeUpdate(x, "", "n", "d"); }, "volume id"},
      {[](const Client& c, const Context& x) { return c.VolumeExtend(x, "", 2); }, "volume id"},
      {[](const Client& c, const Context& x) { return c.VolumeDelete(x, ""); }, "volume id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.SnapshotGet(x, "")); }, "snapshot id"},
      {[](const Client& c, const Context& x) { return c.SnapshotUpdate(x, "", "n", "d"); }, "snapshot id"},
      {[](const Client& c, const Context& x) { return c.SnapshotDelete(x, ""); }, "snapshot id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.VolumeAttachmentCreate(x, "", "v", "")); }, "server id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.VolumeAttachmentGet(x, "", "a")); }, "server id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.VolumeAttachmentGet(x, "s", "")); }, "attachment id"},
      {[](const Client& c, const Context& x) { return c.VolumeAttachmentDelete(x, "", "a"); }, "server id"},
      {[](const Client& c, const Context& x) { return c.VolumeAttachmentDelete(x, "s", ""); }, "attachment id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.NetworkGet(x, "")); }, "network id"},
      {[](const Client& c, const Context& x) { return c.NetworkRename(x, "", "n"); }, "network id"},
      {[](const Client& c, const Context& x) { return c.NetworkDelete(x, ""); }, "network id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.SubnetGet(x, "")); }, "subnet id"},
      {[](const Client& c, const Context& x) { return c.SubnetDelete(x, ""); }, "subnet id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.RouterGet(x, "")); }, "router id"},
      {[](const Client& c, const Context& x) { return c.RouterUpdate(x, "", "n", ""); }, "router id"},
      {[](const Client& c, const Context& x) { return c.RouterDelete(x, ""); }, "router id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.RouterAddInterface(x, "", "sn")); }, "router id"},
      {[](const Client& c, const Context& x) { return c.RouterRemoveInterface(x, "", "sn"); }, "router id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.SecurityGroupGet(x, "")); }, "security group id"},
      {[](const Client& c, const Context& x) { return c.SecurityGroupUpdate(x, "", "n", "d"); }, "security group id"},
      {[](const Client& c, const Context& x) { return c.SecurityGroupDelete(x, ""); }, "security group id"},
      {[](const Client& c, const Context& x) { return c.SecurityGroupRuleDelete(x, ""); }, "security group rule id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.FloatingIPGet(x, "")); }, "floating IP id"},
      {[](const Client& c, const Context& x) { return c.FloatingIPAssociate(x, "", "p"); }, "floating IP id"},
      {[](const Client& c, const Context& x) { return c.FloatingIPDelete(x, ""); }, "floating IP id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.PortGet(x, "")); }, "port id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.PortUpdateSecurityGroups(x, "", {})); }, "port id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.LoadBalancerGet(x, "")); }, "load balancer id"},
      {[](const Client& c, const Context& x) { return c.LoadBalancerUpdate(x, "", "n", ""); }, "load balancer id"},
      {[](const Client& c, const Context& x) { return c.LoadBalancerDelete(x, ""); }, "load balancer id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.ListenerGet(x, "")); }, "listener id"},
      {[](const Client& c, const Context& x) { return c.ListenerDelete(x, ""); }, "listener id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.PoolGet(x, "")); }, "pool id"},
      {[](const Client& c, const Context& x) { return c.PoolDelete(x, ""); }, "pool id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.MemberCreate(x, "", "10.0.0.1", "", 80)); }, "pool id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.MemberList(x, "")); }, "pool id"},
      {[](const Client& c, const Context& x) { return c.MemberDelete(x, "", "m"); }, "pool id"},
      {[](const Client& c, const Context& x) { return c.MemberDelete(x, "p", ""); }, "member id"},
      {[](const Client& c, const Context& x) { return StatusOf(c.HealthMonitorGet(x, "")); }, "health monitor id"},
      {[](const Client& c, const Context& x) { return c.HealthMonitorUpdate(x, "", 1, 1, 1); }, "health monitor id"},
      {[](const Client& c, const Context& x) { return c.HealthMonitorDelete(x, ""); }, "health monitor id"},
  };
  // These rows have no name, so the trace shows their position, counted from 0: row 0 is ServerGet
  // and row 1 is ServerRename.
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    Status st = c.call(*p.client, Context::Background());
    ASSERT_FALSE(st);
    // For row 0 this reads "server id must not be empty".
    EXPECT_EQ(st.error().text(), std::string(c.want) + " must not be empty");
    // The refusal comes from the client itself, so there is no platform status or code to report.
    EXPECT_EQ(AsError(st.error()), nullptr);
  }
  // Checked once after the loop. The fake is not reset between rows, so a request sent by any one
  // of them would still be recorded here.
  EXPECT_TRUE(p.Calls().empty());
}

// A create that the platform acknowledges without an id must not pass for a made object.
TEST(OpsFailures, CreatesWithoutAnIdFail) {
  // The answers below have a success status, so the missing id is the one sign that something is
  // wrong.
  Platform p;
  struct Case {
    Call call;
    const char* method;
    std::string path;
    std::string answer;
    // Serves both as the trace and as the start of the expected text. "server" and "floating IP"
    // each stand on two rows, so for those the trace alone does not tell which row failed.
    const char* what;
  };
  // The rows mix the ways an id can be missing: an empty body, {}, a null object, an object with
  // other fields, and an empty id as in the NetworkCreate row. They must all end in the same
  // error, so an empty string counts as no id.
  const Case cases[] = {
      {[](const Client& c, const Context& x) { return StatusOf(c.ServerCreate(x, "w", "", "f", "", "", {}, {}, {})); },
       "POST", "compute/v2.1/servers", "", "server"},
      {[](const Client& c, const Context& x) { return StatusOf(c.ServerCreate(x, "w", "", "f", "", "", {}, {"t"}, {})); },
       "POST", "compute/v2.1/servers", R"({"server":{"name":"w"}})", "server"},
      {[](const Client& c, const Context& x) { return StatusOf(c.VolumeCreate(x, "v", 1, "", "", "")); }, "POST",
       "volume/v3/volumes", R"({"volume":{"name":"v"}})", "volume"},
      {[](const Client& c, const Context& x) { return StatusOf(c.SnapshotCreate(x, "v", "s", "", false)); }, "POST",
       "volume/v3/snapshots", "{}", "snapshot"},
      {[](const Client& c, const Context& x) { return StatusOf(c.VolumeAttachmentCreate(x, "s", "v", "")); }, "POST",
       "compute/v2.1/servers/s/os-volume_attachments", R"({"volumeAttachment":{"volumeId":"v"}})", "volume attachment"},
      {[](const Client& c, const Context& x) { return StatusOf(c.NetworkCreate(x, "n")); }, "POST", "network/v2.0/networks",
       R"({"network":{"id":""}})", "network"},
      {[](const Client& c, const Context& x) { return StatusOf(c.SubnetCreate(x, "s", "n", "10.0.0.0/24")); }, "POST",
       "network/v2.0/subnets", R"({"subnet":null})", "subnet"},
      {[](const Client& c, const Context& x) { return StatusOf(c.RouterCreate(x, "r", "")); }, "POST",
       "network/v2.0/routers", R"({"router":{}})", "router"},
      {[](const Client& c, const Context& x) { return StatusOf(c.SecurityGroupCreate(x, "g", "")); }, "POST",
       "network/v2.0/security-groups", R"({"security_group":{"name":"g"}})", "security group"},
      {[](const Client& c, const Context& x) { return StatusOf(c.SecurityGroupRuleCreate(x, "g", {})); }, "POST",
       "network/v2.0/security-group-rules", R"({"security_group_rule":{}})", "security group rule"},
      {[](const Client& c, const Context& x) { return StatusOf(c.FloatingIPCreate(x, "n")); }, "POST",
       "network/v2.0/floatingips", R"({"floatingip":{}})", "floating IP"},
      {[](const Client& c, const Context& x) { return StatusOf(c.FloatingIPCreateOnPort(x, "n", "p")); }, "POST",
       "network/v2.0/floatingips", "", "floating IP"},
      {[](const Client& c, const Context& x) { return StatusOf(c.LoadBalancerCreate(x, "l", "sn", "")); }, "POST",
       "load-balancer/v2/lbaas/loadbalancers", R"({"loadbalancer":{"name":"l"}})", "load balancer"},
      {[](const Client& c, const Context& x) { return StatusOf(c.ListenerCreate(x, "lb", "l", "HTTP", 80)); }, "POST",
       "load-balancer/v2/lbaas/listeners", R"({"listener":{}})", "listener"},
      {[](const Client& c, const Context& x) { return StatusOf(c.PoolCreate(x, "li", "p", "HTTP")); }, "POST",
       "load-balancer/v2/lbaas/pools", R"({"pool":{}})", "pool"},
      {[](const Client& c, const Context& x) { return StatusOf(c.MemberCreate(x, "p", "10.0.0.1", "", 80)); }, "POST",
       "load-balancer/v2/lbaas/pools/p/members", R"({"member":{}})", "pool member"},
      {[](const Client& c, const Context& x) { return StatusOf(c.HealthMonitorCreate(x, "p", "h", "TCP", 1, 1, 1)); },
       "POST", "load-balancer/v2/lbaas/healthmonitors", R"({"healthmonitor":{}})", "health monitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.Reset();
    // 201 tells the client that the object was made, so it must look into the body to notice the
    // missing id.
    p.api.On(c.method, kProxy + c.path, fakes::Answer(201, c.answer));
    Status st = c.call(*p.client, Context::Background());
    ASSERT_FALSE(st);
    // The text says "created" on purpose: the object may well exist, and a caller who reads this
    // as a plain failure could make a second one. Even a blank or null answer gives this text and
    // not the decode error that a read would give.
    EXPECT_EQ(st.error().text(), std::string(c.what) + " created but the platform returned no id");
    // The create must not be sent again when the id is missing, since a repeat could leave two
    // objects behind.
    EXPECT_EQ(p.Calls().size(), 1u);
  }
}

}  // namespace
}  // namespace ze5::client::testing
