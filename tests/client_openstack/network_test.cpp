// Networking operations against the fake platform: the request each sends, the record it
// decodes, and RouterDelete's sequence of requests.
#include <gtest/gtest.h>

#include "client/openstack.h"
#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

using nlohmann::json;

// The answer shared by the network create, get and rename cases. Key names differ from the
// record's fields: "router:external" lands in External and "subnets" in SubnetIDs. The "mtu" and
// "admin_state_up" keys have no check here, so the decoder has to accept keys beside those it is
// tested on.
const char* const kNetworkAnswer = R"({"network":{"id":"net-1","name":"ext","status":"ACTIVE","router:external":true,
  "shared":true,"project_id":"p1","subnets":["sn-1","sn-2"],"mtu":1450,"admin_state_up":true}})";
// The gateway object carries more than the network id, and only network_id is compared. The router
// update cases reuse this answer although they return just a status, so its gateway says nothing
// about what an update sent.
const char* const kRouterAnswer = R"({"router":{"id":"r-1","name":"edge","status":"ACTIVE",
  "external_gateway_info":{"network_id":"net-ext","enable_snat":true,"external_fixed_ips":[]}}})";
// The two rules cover both ends of decoding. rule-1 has null for protocol, ports and remotes,
// while rule-2 fills them and uses 0 as its lower port, which must stay distinct from a null port.
// ExpectRules is tied to these literals, so a change here needs the same change there.
const char* const kGroupAnswer = R"({"security_group":{"id":"sg-1","name":"web","description":"d","project_id":"p1",
  "security_group_rules":[
    {"id":"rule-1","direction":"egress","ethertype":"IPv4","protocol":null,"port_range_min":null,"port_range_max":null,
     "remote_ip_prefix":null,"remote_group_id":null,"description":"","security_group_id":"sg-1"},
    {"id":"rule-2","direction":"ingress","ethertype":"IPv6","protocol":"tcp","port_range_min":0,"port_range_max":443,
     "remote_ip_prefix":"::/0","remote_group_id":"sg-2","description":"https"}]}})";
// An address that is not attached to a port: fixed_ip_address and port_id are null, and the create
// case expects both to decode to empty strings.
const char* const kFloatingAnswer = R"({"floatingip":{"id":"fip-1","floating_ip_address":"203.0.113.9",
  "fixed_ip_address":null,"port_id":null,"router_id":"r-1","floating_network_id":"net-ext","status":"DOWN"}})";
// PortList reuses only the inner object of this answer, so the single and list forms decode the
// same record.
const char* const kPortAnswer = R"({"port":{"id":"port-1","device_id":"srv-1","status":"ACTIVE",
  "fixed_ips":[{"subnet_id":"sn-1","ip_address":"10.0.0.5"}],"security_groups":["sg-1","sg-2"],"mac_address":"fa:16"}})";

// Checks a group decoded from kGroupAnswer, id included. A caller whose answer carries another id
// must set the copy's ID to "sg-1" first, as the SecurityGroupGet case does.
void ExpectRules(const SecurityGroup& g) {
  EXPECT_EQ(g.ID, "sg-1");
  EXPECT_EQ(g.Name, "web");
  EXPECT_EQ(g.Description, "d");
  EXPECT_EQ(g.ProjectID, "p1");
  EXPECT_EQ(g.Rules.size(), 2u);
  // EXPECT_EQ records a failure but carries on, so this return is what keeps the indexing of
  // Rules[0] and Rules[1] within bounds.
  if (g.Rules.size() != 2) return;
  const auto& any = g.Rules[0];
  EXPECT_EQ(any.ID, "rule-1");
  EXPECT_EQ(any.Direction, "egress");
  // A null protocol becomes an empty string, while null ports become an empty optional. Text
  // fields have no separate state for "not given"; ports need one because 0 is a valid value.
  EXPECT_EQ(any.Protocol, "");
  EXPECT_FALSE(any.PortRangeMin.has_value());
  EXPECT_FALSE(any.PortRangeMax.has_value());
  const auto& https = g.Rules[1];
  EXPECT_EQ(https.Ethertype, "IPv6");
  EXPECT_EQ(https.Protocol, "tcp");
  // Port 0 must arrive as an optional holding 0. A decoder that treated 0 as absent would pass the
  // checks on rule-1 and fail here.
  EXPECT_EQ(https.PortRangeMin, std::optional<std::int64_t>(0));
  EXPECT_EQ(https.PortRangeMax, std::optional<std::int64_t>(443));
  EXPECT_EQ(https.RemoteIPPrefix, "::/0");
  EXPECT_EQ(https.RemoteGroupID, "sg-2");
  EXPECT_EQ(https.Description, "https");
}

// Builds the table that the first test runs. An entry gives a name, the client call, then the
// expected method, path, query and JSON body, and last the answer the platform returns.
// std::nullopt in the body position marks requests such as GET and DELETE for which no JSON body
// is given. The initializers are positional, so their order has to follow OpCase.
std::vector<OpCase> NetworkCases() {
  // The escaped form of the id, used in expected paths. The calls themselves pass the raw kOddID,
  // which holds a slash and a space, so a client that pasted the id into the path unescaped would
  // miss the expected path.
  const std::string id = kOddSeg;
  const std::string n = "network/v2.0/";
  return {
      // networks and subnets
      {"NetworkCreate",
       [](const Client& c, const Context& ctx) {
         // The fields are checked only when the call succeeded, because a failed result has no
         // record to read. StatusOf(r) then hands the outcome back in both cases, so a failure is
         // not lost by skipping the checks. The other cases that inspect a record follow the same
         // pattern.
         auto r = c.NetworkCreate(ctx, "ext");
         if (r) {
           EXPECT_EQ(r->ID, "net-1");
           EXPECT_EQ(r->Name, "ext");
           EXPECT_EQ(r->Status, "ACTIVE");
           EXPECT_TRUE(r->External);
           EXPECT_TRUE(r->Shared);
           EXPECT_EQ(r->ProjectID, "p1");
           EXPECT_EQ(r->SubnetIDs, (std::vector<std::string>{"sn-1", "sn-2"}));
         }
         return StatusOf(r);
       },
       "POST", n + "networks", "", false, json::parse(R"({"network":{"name":"ext"}})"), fakes::Answer(201, kNetworkAnswer)},
      {"NetworkGet",
       [](const Client& c, const Context& ctx) {
         auto r = c.NetworkGet(ctx, kOddID);
         if (r) {
           EXPECT_TRUE(r->External);
         }
         return StatusOf(r);
       },
       "GET", n + "networks/" + id, "", false, std::nullopt,
       fakes::Answer(200, AnsweredFor(kNetworkAnswer, "network", kOddID))},
      {"NetworkList with router:external escaped",
       [](const Client& c, const Context& ctx) {
         // The colon in the key must be escaped in the query: "router:external" with "true"
         // becomes router%3Aexternal=true.
         auto r = c.NetworkList(ctx, {{"router:external", {"true"}}});
         if (r) {
           EXPECT_EQ(r->size(), 2u);
           // The size expectation does not stop the lambda, so the second element is read only
           // after the size is confirmed.
           if (r->size() == 2) {
             // The second network has null for "router:external", which must decode to false and
             // not fail the whole list.
             EXPECT_FALSE((*r)[1].External);
           }
         }
         return StatusOf(r);
       },
       "GET", n + "networks", "router%3Aexternal=true", false, std::nullopt,
       fakes::Answer(200, R"({"networks":[{"id":"a","router:external":true},{"id":"b","router:external":null}]})")},
      {"NetworkList without a query",
       [](const Client& c, const Context& ctx) { return StatusOf(c.NetworkList(ctx, {})); },
       "GET", n + "networks", "", false, std::nullopt, fakes::Answer(200, R"({"networks":[]})")},
      {"NetworkRename",
       [](const Client& c, const Context& ctx) { return c.NetworkRename(ctx, kOddID, "new"); },
       "PUT", n + "networks/" + id, "", false, json::parse(R"({"network":{"name":"new"}})"),
       fakes::Answer(200, kNetworkAnswer)},
      {"NetworkDelete",
       [](const Client& c, const Context& ctx) { return c.NetworkDelete(ctx, kOddID); },
       "DELETE", n + "networks/" + id, "", false, std::nullopt, fakes::Answer(204)},
      {"SubnetCreate always IPv4",
       [](const Client& c, const Context& ctx) {
         // The caller gives no IP version, yet the expected body contains "ip_version":4, so the
         // client adds it itself.
         auto r = c.SubnetCreate(ctx, "s", "net-1", "10.0.0.0/24");
         if (r) {
           EXPECT_EQ(r->ID, "sn-1");
           EXPECT_EQ(r->Name, "s");
           EXPECT_EQ(r->NetworkID, "net-1");
           EXPECT_EQ(r->CIDR, "10.0.0.0/24");
           EXPECT_EQ(r->GatewayIP, "10.0.0.1");
           EXPECT_EQ(r->IPVersion, 4);
         }
         return StatusOf(r);
       },
       "POST", n + "subnets", "", false,
       json::parse(R"({"subnet":{"name":"s","network_id":"net-1","cidr":"10.0.0.0/24","ip_version":4}})"),
       fakes::Answer(201, R"({"subnet":{"id":"sn-1","name":"s","network_id":"net-1","cidr":"10.0.0.0/24",
                                        "gateway_ip":"10.0.0.1","ip_version":4,"allocation_pools":[]}})")},
      {"SubnetGet",
       [](const Client& c, const Context& ctx) {
         auto r = c.SubnetGet(ctx, kOddID);
         if (r) {
           // A subnet without a gateway is answered with null and reads as an empty string. The
           // answer also leaves out name, network_id and ip_version, which must not make decoding
           // fail.
           EXPECT_EQ(r->GatewayIP, "");
         }
         return StatusOf(r);
       },
       "GET", n + "subnets/" + id, "", false, std::nullopt,
       fakes::Answer(200, R"({"subnet":{"id":"a/b c","cidr":"10.0.0.0/24","gateway_ip":null}})")},
      {"SubnetDelete",
       [](const Client& c, const Context& ctx) { return c.SubnetDelete(ctx, kOddID); },
       "DELETE", n + "subnets/" + id, "", false, std::nullopt, fakes::Answer(204)},
      // routers
      {"RouterCreate with a gateway",
       [](const Client& c, const Context& ctx) {
         // A non-empty network id is sent nested, as external_gateway_info.network_id. The next
         // case passes "" and expects the key to be left out altogether, which differs from
         // RouterUpdate, where "" sends null.
         auto r = c.RouterCreate(ctx, "edge", "net-ext");
         if (r) {
           EXPECT_EQ(r->ID, "r-1");
           EXPECT_EQ(r->Name, "edge");
           EXPECT_EQ(r->Status, "ACTIVE");
           EXPECT_EQ(r->ExternalGatewayInfo.NetworkID, "net-ext");
         }
         return StatusOf(r);
       },
       "POST", n + "routers", "", false,
       json::parse(R"({"router":{"name":"edge","external_gateway_info":{"network_id":"net-ext"}}})"),
       fakes::Answer(201, kRouterAnswer)},
      {"RouterCreate without a gateway sends only the name",
       [](const Client& c, const Context& ctx) { return StatusOf(c.RouterCreate(ctx, "edge", "")); },
       "POST", n + "routers", "", false, json::parse(R"({"router":{"name":"edge"}})"),
       fakes::Answer(201, R"({"router":{"id":"r-2","external_gateway_info":null}})")},
      {"RouterGet with a null gateway",
       [](const Client& c, const Context& ctx) {
         auto r = c.RouterGet(ctx, kOddID);
         if (r) {
           EXPECT_EQ(r->ID, kOddID);
           // With a null external_gateway_info the nested record still exists and its NetworkID is
           // empty, so callers can test for a gateway by that string.
           EXPECT_EQ(r->ExternalGatewayInfo.NetworkID, "");
         }
         return StatusOf(r);
       },
       "GET", n + "routers/" + id, "", false, std::nullopt,
       fakes::Answer(200, R"({"router":{"id":"a/b c","name":"edge","external_gateway_info":null}})")},
      {"RouterUpdate with a gateway",
       [](const Client& c, const Context& ctx) { return c.RouterUpdate(ctx, kOddID, "edge", "net-ext"); },
       "PUT", n + "routers/" + id, "", false,
       json::parse(R"({"router":{"name":"edge","external_gateway_info":{"network_id":"net-ext"}}})"),
       fakes::Answer(200, kRouterAnswer)},
      {"RouterUpdate without a gateway sends null",
       [](const Client& c, const Context& ctx) { return c.RouterUpdate(ctx, kOddID, "edge", ""); },
       "PUT", n + "routers/" + id, "", false, json::parse(R"({"router":{"name":"edge","external_gateway_info":null}})"),
       fakes::Answer(200, kRouterAnswer)},
      {"RouterUpdate leaving the gateway sends only the name",
       [](const Client& c, const Context& ctx) { return c.RouterUpdate(ctx, kOddID, "edge", std::nullopt); },
       "PUT", n + "routers/" + id, "", false, json::parse(R"({"router":{"name":"edge"}})"),
       fakes::Answer(200, kRouterAnswer)},
      {"RouterAddInterface: answer without envelope",
       [](const Client& c, const Context& ctx) {
         // The answer here is the bare object, with no "router" or other key around it, so it
         // cannot go through the same unwrapping as the other records. The request body is bare as
         // well: just {"subnet_id":"sn-1"}.
         auto r = c.RouterAddInterface(ctx, kOddID, "sn-1");
         if (r) {
           EXPECT_EQ(r->ID, "r-1");
           EXPECT_EQ(r->PortID, "port-9");
           EXPECT_EQ(r->SubnetID, "sn-1");
         }
         return StatusOf(r);
       },
       "PUT", n + "routers/" + id + "/add_router_interface", "", false, json::parse(R"({"subnet_id":"sn-1"})"),
       fakes::Answer(200, R"({"id":"r-1","port_id":"port-9","subnet_id":"sn-1","subnet_ids":["sn-1"],"tenant_id":"p1"})")},
      {"RouterRemoveInterface",
       [](const Client& c, const Context& ctx) { return c.RouterRemoveInterface(ctx, kOddID, "sn-1"); },
       "PUT", n + "routers/" + id + "/remove_router_interface", "", false, json::parse(R"({"subnet_id":"sn-1"})"),
       fakes::Answer(200, R"({"id":"r-1","port_id":"port-9","subnet_id":"sn-1"})")},
      // security groups
      {"SecurityGroupCreate sends an empty description",
       [](const Client& c, const Context& ctx) {
         // The empty description must still be sent as "". The record comes from the answer and
         // not from the arguments, which is why ExpectRules finds "d" as the description after ""
         // was passed.
         auto r = c.SecurityGroupCreate(ctx, "web", "");
         if (r) {
           ExpectRules(*r);
         }
         return StatusOf(r);
       },
       "POST", n + "security-groups", "", false, json::parse(R"({"security_group":{"name":"web","description":""}})"),
       fakes::Answer(201, kGroupAnswer)},
      {"SecurityGroupGet with its rules",
       [](const Client& c, const Context& ctx) {
         auto r = c.SecurityGroupGet(ctx, kOddID);
         if (r) {
           // The answer is kGroupAnswer with its id replaced by kOddID, so the id is checked on
           // its own first.
           EXPECT_EQ(r->ID, kOddID);
           // ExpectRules insists on "sg-1", so a copy gets that id and the remaining fields and
           // rules can be checked by the shared helper.
           SecurityGroup same = *r;
           same.ID = "sg-1";
           ExpectRules(same);
         }
         return StatusOf(r);
       },
       "GET", n + "security-groups/" + id, "", false, std::nullopt,
       fakes::Answer(200, AnsweredFor(kGroupAnswer, "security_group", kOddID))},
      {"SecurityGroupUpdate",
       [](const Client& c, const Context& ctx) { return c.SecurityGroupUpdate(ctx, kOddID, "", ""); },
       "PUT", n + "security-groups/" + id, "", false, json::parse(R"({"security_group":{"name":"","description":""}})"),
       fakes::Answer(200, kGroupAnswer)},
      {"SecurityGroupDelete",
       [](const Client& c, const Context& ctx) { return c.SecurityGroupDelete(ctx, kOddID); },
       "DELETE", n + "security-groups/" + id, "", false, std::nullopt, fakes::Answer(204)},
      {"SecurityGroupRuleCreate: port 0 sent, no max, no protocol, id never sent",
       [](const Client& c, const Context& ctx) {
         // Only three fields are set, and the expected body shows how each unset one is treated.
         // An empty ethertype is still sent as "", whereas the empty protocol, remote and
         // description fields and the unset upper port are left out. The rule's own ID is not
         // sent; the group id comes from the separate argument.
         SecurityGroupRule rule;
         rule.ID = "ignored";
         rule.Direction = "ingress";
         // Setting 0 makes the optional non-empty, so "port_range_min":0 must appear in the body.
         // A test for a non-zero value in the client would drop it.
         rule.PortRangeMin = 0;
         auto r = c.SecurityGroupRuleCreate(ctx, "sg-1", rule);
         if (r) {
           EXPECT_EQ(r->ID, "rule-9");
           EXPECT_EQ(r->PortRangeMin, std::optional<std::int64_t>(0));
           EXPECT_FALSE(r->PortRangeMax.has_value());
         }
         return StatusOf(r);
       },
       "POST", n + "security-group-rules", "", false,
       json::parse(R"({"security_group_rule":{"security_group_id":"sg-1","direction":"ingress","ethertype":"",
                                              "port_range_min":0}})"),
       fakes::Answer(201, R"({"security_group_rule":{"id":"rule-9","direction":"ingress","port_range_min":0,
                                                     "port_range_max":null}})")},
      {"SecurityGroupRuleCreate with every key",
       [](const Client& c, const Context& ctx) {
         // Positional initialization in the order ID, direction, ethertype, protocol, lower port,
         // upper port, remote prefix, remote group, description. Reordering the struct's members
         // would shift these values, possibly without a compile error between neighbouring
         // strings.
         SecurityGroupRule rule{"", "egress", "IPv4", "udp", 53, 54, "10.0.0.0/8", "sg-2", "dns"};
         return StatusOf(c.SecurityGroupRuleCreate(ctx, "sg-1", rule));
       },
       "POST", n + "security-group-rules", "", false,
       json::parse(R"({"security_group_rule":{"security_group_id":"sg-1","direction":"egress","ethertype":"IPv4",
         "protocol":"udp","port_range_min":53,"port_range_max":54,"remote_ip_prefix":"10.0.0.0/8",
         "remote_group_id":"sg-2","description":"dns"}})"),
       fakes::Answer(201, R"({"security_group_rule":{"id":"rule-10"}})")},
      {"SecurityGroupRuleDelete",
       [](const Client& c, const Context& ctx) { return c.SecurityGroupRuleDelete(ctx, kOddID); },
       "DELETE", n + "security-group-rules/" + id, "", false, std::nullopt, fakes::Answer(204)},
      // floating IPs and ports
      {"FloatingIPCreate",
       [](const Client& c, const Context& ctx) {
         // Only the network is sent, without a port_id key. FloatingIPCreateOnPort differs in
         // sending port_id even when it is empty.
         auto r = c.FloatingIPCreate(ctx, "net-ext");
         if (r) {
           EXPECT_EQ(r->ID, "fip-1");
           EXPECT_EQ(r->Address, "203.0.113.9");
           // Null fixed_ip_address and port_id both decode to empty strings, so an unattached
           // address is recognized by an empty PortID.
           EXPECT_EQ(r->FixedAddress, "");
           EXPECT_EQ(r->PortID, "");
           EXPECT_EQ(r->RouterID, "r-1");
           EXPECT_EQ(r->NetworkID, "net-ext");
           EXPECT_EQ(r->Status, "DOWN");
         }
         return StatusOf(r);
       },
       "POST", n + "floatingips", "", false, json::parse(R"({"floatingip":{"floating_network_id":"net-ext"}})"),
       fakes::Answer(201, kFloatingAnswer)},
      {"FloatingIPCreateOnPort sends both keys, also an empty port",
       [](const Client& c, const Context& ctx) { return StatusOf(c.FloatingIPCreateOnPort(ctx, "net-ext", "")); },
       "POST", n + "floatingips", "", false,
       json::parse(R"({"floatingip":{"floating_network_id":"net-ext","port_id":""}})"), fakes::Answer(201, kFloatingAnswer)},
      {"floatingIPCreate sends exactly the given fields",
       [](const Client& c, const Context& ctx) {
         // The given fields are placed inside "floatingip" as they are, with nothing added or
         // dropped; "description" shows that keys other than the network and port pass through.
         return StatusOf(c.floatingIPCreate(ctx, {{"floating_network_id", "n"}, {"description", "x"}}));
       },
       "POST", n + "floatingips", "", false, json::parse(R"({"floatingip":{"floating_network_id":"n","description":"x"}})"),
       fakes::Answer(201, kFloatingAnswer)},
      {"FloatingIPList by port",
       [](const Client& c, const Context& ctx) {
         auto r = c.FloatingIPList(ctx, {{"port_id", {"port-1"}}});
         if (r) {
           EXPECT_EQ(r->size(), 1u);
           // front() on an empty vector is undefined, and the size expectation above does not end
           // the lambda, hence this second check.
           if (!r->empty()) {
             EXPECT_EQ(r->front().PortID, "port-1");
             EXPECT_EQ(r->front().FixedAddress, "10.0.0.5");
           }
         }
         return StatusOf(r);
       },
       "GET", n + "floatingips", "port_id=port-1", false, std::nullopt,
       fakes::Answer(200, R"({"floatingips":[{"id":"fip-1","port_id":"port-1","fixed_ip_address":"10.0.0.5"}]})")},
      {"FloatingIPGet",
       [](const Client& c, const Context& ctx) {
         // The get case answers with the requested id in place of "fip-1" and otherwise the same
         // record, so the address can be compared with the shared literal.
         auto r = c.FloatingIPGet(ctx, kOddID);
         if (r) {
           EXPECT_EQ(r->Address, "203.0.113.9");
         }
         return StatusOf(r);
       },
       "GET", n + "floatingips/" + id, "", false, std::nullopt,
       fakes::Answer(200, AnsweredFor(kFloatingAnswer, "floatingip", kOddID))},
      {"FloatingIPAssociate with a port",
       [](const Client& c, const Context& ctx) { return c.FloatingIPAssociate(ctx, kOddID, "port-1"); },
       "PUT", n + "floatingips/" + id, "", false, json::parse(R"({"floatingip":{"port_id":"port-1"}})"),
       fakes::Answer(200, kFloatingAnswer)},
      {"FloatingIPAssociate with no port sends null",
       [](const Client& c, const Context& ctx) { return c.FloatingIPAssociate(ctx, kOddID, ""); },
       "PUT", n + "floatingips/" + id, "", false, json::parse(R"({"floatingip":{"port_id":null}})"),
       fakes::Answer(200, kFloatingAnswer)},
      {"FloatingIPDelete",
       [](const Client& c, const Context& ctx) { return c.FloatingIPDelete(ctx, kOddID); },
       "DELETE", n + "floatingips/" + id, "", false, std::nullopt, fakes::Answer(204)},
      {"PortList by device",
       [](const Client& c, const Context& ctx) {
         // The space in the value is written as + in the query, giving device_id=srv+1. In a path
         // the same character is covered by kOddSeg instead.
         auto r = c.PortList(ctx, {{"device_id", {"srv 1"}}});
         if (r) {
           EXPECT_EQ(r->size(), 1u);
           if (!r->empty()) {
             EXPECT_EQ(r->front().ID, "port-1");
             // The answer's device is "srv-1" although the filter asked for "srv 1". The client
             // must return what the platform lists and not filter the ports again itself.
             EXPECT_EQ(r->front().DeviceID, "srv-1");
             EXPECT_EQ(r->front().Status, "ACTIVE");
             EXPECT_EQ(r->front().SecurityGroups, (std::vector<std::string>{"sg-1", "sg-2"}));
             EXPECT_EQ(r->front().FixedIPs.size(), 1u);
             // The nested list needs its own guard before it is indexed, for the same reason as
             // the outer one.
             if (!r->front().FixedIPs.empty()) {
               EXPECT_EQ(r->front().FixedIPs[0].SubnetID, "sn-1");
               EXPECT_EQ(r->front().FixedIPs[0].IPAddress, "10.0.0.5");
             }
           }
         }
         return StatusOf(r);
       },
       "GET", n + "ports", "device_id=srv+1", false, std::nullopt,
       fakes::Answer(200, std::string(R"({"ports":[)") +
                              json::parse(kPortAnswer)["port"].dump() + "]}")},
      {"PortGet",
       [](const Client& c, const Context& ctx) {
         // Like the other get cases, the path carries the escaped id and the answer the raw one.
         auto r = c.PortGet(ctx, kOddID);
         if (r) {
           EXPECT_EQ(r->DeviceID, "srv-1");
         }
         return StatusOf(r);
       },
       "GET", n + "ports/" + id, "", false, std::nullopt, fakes::Answer(200, AnsweredFor(kPortAnswer, "port", kOddID))},
      {"PortUpdateSecurityGroups with no groups sends []",
       [](const Client& c, const Context& ctx) {
         // An empty list is a real instruction here: it must be sent as "security_groups":[] and
         // not be left out, since a missing key would not express that the port should have no
         // groups.
         auto r = c.PortUpdateSecurityGroups(ctx, kOddID, {});
         if (r) {
           // The empty array in the answer decodes to an empty vector, which is a success and not
           // a missing field.
           EXPECT_EQ(r->SecurityGroups, std::vector<std::string>{});
         }
         return StatusOf(r);
       },
       "PUT", n + "ports/" + id, "", false, json::parse(R"({"port":{"security_groups":[]}})"),
       fakes::Answer(200, R"({"port":{"id":"a/b c","security_groups":[]}})")},
      {"PortUpdateSecurityGroups keeps the order",
       [](const Client& c, const Context& ctx) { return StatusOf(c.PortUpdateSecurityGroups(ctx, kOddID, {"sg-2", "sg-1"})); },
       "PUT", n + "ports/" + id, "", false, json::parse(R"({"port":{"security_groups":["sg-2","sg-1"]}})"),
       fakes::Answer(200, AnsweredFor(kPortAnswer, "port", kOddID))},
  };
}

// Runs the whole table through RunOpCase. A new operation needs only an entry in NetworkCases.
TEST(NetworkOps, SendTheirRequestsAndDecodeTheirRecords) {
  // One platform serves all cases in turn, so an entry must not rely on what an earlier one set
  // up.
  Platform p;
  for (const OpCase& c : NetworkCases()) RunOpCase(p, c);
}

// RouterDelete: list the router's ports, remove each, clear the gateway, delete. Only the
// DELETE decides the outcome.
TEST(NetworkOps, RouterDeleteClearsInterfacesAndGatewayThenDeletes) {
  Platform p;
  // Built from the escaped id, while RouterDelete is called with the raw one, so the escaping is
  // checked on the clear, removal and DELETE paths alike.
  const std::string router = kProxy + "network/v2.0/routers/" + kOddSeg;
  const std::string ports = kProxy + "network/v2.0/ports";
  // A longer path under the router's own. Both take PUT, so the path is what tells a port removal
  // from clearing the gateway.
  const std::string remove = router + "/remove_router_interface";
  // p2 names a device that is not the router, yet it is expected to be removed like the others.
  // RouterDelete relies on the query to select the ports and does not check device_id in the
  // answer.
  const char* const threePorts = R"({"ports":[{"id":"p1"},{"id":"p2","device_id":"x"},{"id":"p3"}]})";
  // One expected request. The query is not part of it and is checked separately for the listing.
  struct Step {
    std::string method, path, body;  // body "" for none
  };
  const Step list{"GET", ports, ""};
  // The body has an explicit null and no name, so clearing the gateway leaves the router's name
  // out of the request.
  const Step clear{"PUT", router, R"({"router":{"external_gateway_info":null}})"};
  const Step del{"DELETE", router, ""};
  // Builds the expected removal for one port; for "p1" the body is {"port_id":"p1"}. Interfaces
  // are removed by port here, unlike RouterRemoveInterface, which sends a subnet_id.
  auto removal = [&](const char* port) { return Step{"PUT", remove, std::string(R"({"port_id":")") + port + "\"}"}; };
  // One scenario: the answers for the four kinds of request, the exact sequence expected, and the
  // final status.
  struct Case {
    const char* name;
    // There is a single removal answer per scenario, registered once and used for each port, so a
    // mix of failing and succeeding removals cannot be expressed with this struct.
    fakes::Answer list, removal, clear, del;
    std::vector<Step> want;
    int wantStatus;  // 0: success
  };
  // With three ports the sequence is six requests: one listing, three removals, the clear and the
  // DELETE. When the listing gives no usable ports, three remain. In the second scenario the
  // removals get 409 and the clear gets 500, yet all six requests are still made and the 204 makes
  // the result a success. The undecodable listing has an object where an array belongs, and is
  // treated like a failed one.
  const Case cases[] = {
      {"all succeed", {200, threePorts}, {200, "{}"}, {200, "{}"}, {204},
       {list, removal("p1"), removal("p2"), removal("p3"), clear, del}, 0},
      {"every removal and the clear fail: DELETE still decides", {200, threePorts}, {409, R"({"message":"in use"})"},
       {500}, {204}, {list, removal("p1"), removal("p2"), removal("p3"), clear, del}, 0},
      {"listing fails: no removals", {500, "oops"}, {200}, {200}, {204}, {list, clear, del}, 0},
      {"listing undecodable: no removals", {200, R"({"ports":{}})"}, {200}, {200}, {204}, {list, clear, del}, 0},
      {"no ports", {200, R"({"ports":[]})"}, {200}, {200}, {204}, {list, clear, del}, 0},
      {"DELETE fails: its error is the result", {200, R"({"ports":[{"id":"p1"}]})"}, {200}, {200},
       {409, R"({"NeutronError":{"type":"RouterInUse","message":"Router is in use"}})"},
       {list, removal("p1"), clear, del}, 409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before the answers are registered and gives the scenario a fresh start: the sequence
    // check below compares the full call count, so requests left from the previous scenario would
    // break it.
    p.Reset();
    p.api.On("GET", ports, c.list);
    p.api.On("PUT", remove, c.removal);
    p.api.On("PUT", router, c.clear);
    p.api.On("DELETE", router, c.del);
    Status st = p.client->RouterDelete(Context::Background(), kOddID);
    if (c.wantStatus == 0) {
      // error() may be read only when the status holds no value, so the message picks an empty
      // string otherwise.
      EXPECT_TRUE(st.has_value()) << (st ? std::string() : st.error().text());
    } else {
      // The kind "conflict" and the text below are fixed, which fits because 409 is the only
      // failing status in the table. A scenario with another failing status would need these
      // values moved into Case.
      EXPECT_TRUE(HasPlatformError(st, c.wantStatus, "conflict"));
      if (!st) {
        // The text joins the message nested in NeutronError with the HTTP status. The "type"
        // value, RouterInUse, does not appear in it.
        EXPECT_EQ(st.error().text(), "Router is in use (HTTP 409)");
      }
    }
    const auto calls = p.Calls();
    // A fatal check, since the loop indexes both lists by the same i and calls[0] is read after
    // it. A mismatch ends the whole test, so later scenarios are not run.
    ASSERT_EQ(calls.size(), c.want.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Adds the position in the sequence to a failure, which tells apart removals that share
      // method and path.
      SCOPED_TRACE(i);
      EXPECT_EQ(calls[i].method, c.want[i].method);
      EXPECT_EQ(calls[i].path, c.want[i].path);
      // An empty string in the expected step means that the request must have no body at all, not
      // even {}.
      if (c.want[i].body.empty()) {
        EXPECT_EQ(calls[i].body, "");
      } else {
        // Bodies are compared as parsed JSON, so key order and spacing do not matter. The sent
        // body is parsed with exceptions off: malformed text gives a discarded value that compares
        // unequal, so it shows up as a failed expectation and not as an exception.
        EXPECT_EQ(json::parse(calls[i].body, nullptr, false), json::parse(c.want[i].body));
      }
    }
    // Each expected sequence starts with the listing, so calls[0] exists and is that request. The
    // raw id a/b c must appear in the query with the slash as %2F and the space as +.
    EXPECT_EQ(calls[0].query, std::string("device_id=") + "a%2Fb+c");
  }
}

}  // namespace
}  // namespace ze5::client::testing
