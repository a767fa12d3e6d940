// Load-balancing operations against the fake platform: the request each sends and the record it decodes.
#include <gtest/gtest.h>

#include "client/openstack.h"
#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

using nlohmann::json;

// Carries more than the record checks, such as admin_state_up, a null flavor_id and an empty tags
// list, so decoding has to cope with fields that no test reads. The two listeners show that a list
// keeps its order.
const char* const kLBAnswer = R"({"loadbalancer":{"id":"lb-1","name":"web","description":"front","vip_subnet_id":"sn-1",
  "vip_address":"10.0.0.10","vip_port_id":"port-v","provider":"amphora","provisioning_status":"PENDING_CREATE",
  "operating_status":"OFFLINE","listeners":[{"id":"li-1"},{"id":"li-2"}],"pools":[{"id":"po-1"}],
  "admin_state_up":true,"flavor_id":null,"tags":[]}})";
// The values for a listener match the arguments of the ListenerCreate row, apart from the pool and
// status fields, which can come only from the answer.
const char* const kListenerAnswer = R"({"listener":{"id":"li-1","name":"http","protocol":"HTTP","protocol_port":80,
  "default_pool_id":"po-1","provisioning_status":"ACTIVE","operating_status":"ONLINE",
  "loadbalancers":[{"id":"lb-1"}],"connection_limit":-1}})";
// healthmonitor_id is null, as for a pool without a monitor; the PoolCreate row checks what that
// decodes to.
const char* const kPoolAnswer = R"({"pool":{"id":"po-1","name":"p","protocol":"HTTP","lb_algorithm":"SOURCE_IP_PORT",
  "healthmonitor_id":null,"provisioning_status":"ACTIVE","listeners":[{"id":"li-1"}],"members":[{"id":"m-1"}],
  "session_persistence":null}})";
// A bare object without its envelope, because it is used in two places: wrapped in "member" for a
// create and as the first entry of "members" for the list.
const char* const kMember = R"({"id":"m-1","name":"","address":"10.0.0.5","protocol_port":8080,"subnet_id":"sn-1",
  "weight":1,"provisioning_status":"ACTIVE","operating_status":"NO_MONITOR","backup":false})";
// Delay, timeout and retries are 5, 3 and 2, all different, so a decoder that mixed up two of them
// would be caught.
const char* const kMonitorAnswer = R"({"healthmonitor":{"id":"hm-1","name":"hm","type":"HTTP","delay":5,"timeout":3,
  "max_retries":2,"provisioning_status":"ACTIVE","operating_status":"ONLINE","pools":[{"id":"po-1"}],
  "http_method":"GET"}})";

// Must be kept in step with kMember. It uses EXPECT throughout, so one run reports all the fields
// that differ.
void ExpectMember(const PoolMember& m) {
  EXPECT_EQ(m.ID, "m-1");
  EXPECT_EQ(m.Name, "");
  EXPECT_EQ(m.Address, "10.0.0.5");
  EXPECT_EQ(m.ProtocolPort, 8080);
  EXPECT_EQ(m.SubnetID, "sn-1");
  EXPECT_EQ(m.Weight, 1);
  EXPECT_EQ(m.ProvisioningStatus, "ACTIVE");
  EXPECT_EQ(m.OperatingStatus, "NO_MONITOR");
}

// Each row gives a name, the call, the method, path and query it must send, the JSON body it must
// send (std::nullopt where there is none) and the answer to return. Checks on the decoded record
// sit inside the call, because the Status it returns no longer holds the record.
std::vector<OpCase> LBCases() {
  // The calls pass kOddID while the paths expect this escaped form, so an operation that puts an
  // id into its path as it stands fails to match its row.
  const std::string id = kOddSeg;
  // Ends in a slash, so the rows append the collection name directly.
  const std::string l = "load-balancer/v2/lbaas/";
  return {
      {"LoadBalancerCreate without a description",
       [](const Client& c, const Context& ctx) {
         // The empty description must be left out of the request body, not sent as "". The record
         // still has "front", which shows that it is filled from the answer and not from the
         // arguments.
         auto r = c.LoadBalancerCreate(ctx, "web", "sn-1", "");
         // The record may be read only after a success. A failed call skips these checks and is
         // reported through the returned Status.
         if (r) {
           EXPECT_EQ(r->ID, "lb-1");
           EXPECT_EQ(r->Name, "web");
           EXPECT_EQ(r->Description, "front");
           EXPECT_EQ(r->VIPSubnetID, "sn-1");
           EXPECT_EQ(r->VIPAddress, "10.0.0.10");
           EXPECT_EQ(r->VIPPortID, "port-v");
           EXPECT_EQ(r->Provider, "amphora");
           EXPECT_EQ(r->ProvisioningStatus, "PENDING_CREATE");
           EXPECT_EQ(r->OperatingStatus, "OFFLINE");
           EXPECT_EQ(r->Listeners.size(), 2u);
           // The EXPECT on the size does not stop the test, so this guard keeps the indexing below
           // from running past a shorter list.
           if (r->Listeners.size() == 2) {
             EXPECT_EQ(r->Listeners[0].ID, "li-1");
             EXPECT_EQ(r->Listeners[1].ID, "li-2");
           }
           EXPECT_EQ(r->Pools.size(), 1u);
         }
         return StatusOf(r);
       },
       "POST", l + "loadbalancers", "", false,
       json::parse(R"({"loadbalancer":{"name":"web","vip_subnet_id":"sn-1","admin_state_up":true}})"),
       fakes::Answer(201, kLBAnswer)},
      {"LoadBalancerCreate with a description",
       [](const Client& c, const Context& ctx) { return StatusOf(c.LoadBalancerCreate(ctx, "web", "sn-1", "front")); },
       "POST", l + "loadbalancers", "", false,
       json::parse(R"({"loadbalancer":{"name":"web","vip_subnet_id":"sn-1","admin_state_up":true,"description":"front"}})"),
       fakes::Answer(201, kLBAnswer)},
      {"LoadBalancerGet",
       [](const Client& c, const Context& ctx) {
         // The answer is first passed through AnsweredFor together with the id that was asked for.
         // Checking one field is enough here, as the create row above covers the decoding.
         auto r = c.LoadBalancerGet(ctx, kOddID);
         if (r) {
           EXPECT_EQ(r->VIPAddress, "10.0.0.10");
         }
         return StatusOf(r);
       },
       "GET", l + "loadbalancers/" + id, "", false, std::nullopt,
       fakes::Answer(200, AnsweredFor(kLBAnswer, "loadbalancer", kOddID))},
      {"LoadBalancerUpdate without a description sends only the name",
       [](const Client& c, const Context& ctx) { return c.LoadBalancerUpdate(ctx, kOddID, "web2", ""); },
       "PUT", l + "loadbalancers/" + id, "", false, json::parse(R"({"loadbalancer":{"name":"web2"}})"),
       fakes::Answer(200, kLBAnswer)},
      {"LoadBalancerUpdate with a description",
       [](const Client& c, const Context& ctx) { return c.LoadBalancerUpdate(ctx, kOddID, "web2", "d"); },
       "PUT", l + "loadbalancers/" + id, "", false, json::parse(R"({"loadbalancer":{"name":"web2","description":"d"}})"),
       fakes::Answer(200, kLBAnswer)},
      {"LoadBalancerDelete cascades",
       [](const Client& c, const Context& ctx) { return c.LoadBalancerDelete(ctx, kOddID); },
       "DELETE", l + "loadbalancers/" + id, "cascade=true", false, std::nullopt, fakes::Answer(204)},
      {"ListenerCreate",
       [](const Client& c, const Context& ctx) {
         // The load balancer's id comes first in the call and travels in the body as
         // loadbalancer_id, not in the path.
         auto r = c.ListenerCreate(ctx, "lb-1", "http", "HTTP", 80);
         if (r) {
           EXPECT_EQ(r->ID, "li-1");
           EXPECT_EQ(r->Name, "http");
           EXPECT_EQ(r->Protocol, "HTTP");
           EXPECT_EQ(r->ProtocolPort, 80);
           // The request names no default pool, so this value can come only from the answer.
           EXPECT_EQ(r->DefaultPoolID, "po-1");
           EXPECT_EQ(r->ProvisioningStatus, "ACTIVE");
           EXPECT_EQ(r->OperatingStatus, "ONLINE");
           EXPECT_EQ(r->LoadBalancers.size(), 1u);
         }
         return StatusOf(r);
       },
       "POST", l + "listeners", "", false,
       json::parse(R"({"listener":{"name":"http","loadbalancer_id":"lb-1","protocol":"HTTP","protocol_port":80,
                                   "admin_state_up":true}})"),
       fakes::Answer(201, kListenerAnswer)},
      {"ListenerGet",
       [](const Client& c, const Context& ctx) { return StatusOf(c.ListenerGet(ctx, kOddID)); },
       "GET", l + "listeners/" + id, "", false, std::nullopt,
       fakes::Answer(200, AnsweredFor(kListenerAnswer, "listener", kOddID))},
      {"ListenerDelete",
       [](const Client& c, const Context& ctx) { return c.ListenerDelete(ctx, kOddID); },
       "DELETE", l + "listeners/" + id, "", false, std::nullopt, fakes::Answer(204)},
      {"PoolCreate balances by source address and port",
       [](const Client& c, const Context& ctx) {
         // The caller gives no balancing algorithm. The client adds SOURCE_IP_PORT itself, and the
         // expected body pins that choice.
         auto r = c.PoolCreate(ctx, "li-1", "p", "HTTP");
         if (r) {
           EXPECT_EQ(r->ID, "po-1");
           EXPECT_EQ(r->Name, "p");
           EXPECT_EQ(r->Protocol, "HTTP");
           EXPECT_EQ(r->LBAlgorithm, "SOURCE_IP_PORT");
           // The answer has null here, which must decode to an empty string and not fail: a pool
           // without a monitor is a normal state.
           EXPECT_EQ(r->HealthMonitorID, "");
           EXPECT_EQ(r->ProvisioningStatus, "ACTIVE");
           EXPECT_EQ(r->Listeners.size(), 1u);
           EXPECT_EQ(r->Members.size(), 1u);
         }
         return StatusOf(r);
       },
       "POST", l + "pools", "", false,
       json::parse(R"({"pool":{"name":"p","listener_id":"li-1","protocol":"HTTP","lb_algorithm":"SOURCE_IP_PORT",
                               "admin_state_up":true}})"),
       fakes::Answer(201, kPoolAnswer)},
      {"PoolGet",
       [](const Client& c, const Context& ctx) {
         auto r = c.PoolGet(ctx, kOddID);
         if (r) {
           // The other half of the null case: when the pool has a monitor, its id comes through.
           // This answer holds two fields only, so absent ones must not make decoding fail.
           EXPECT_EQ(r->HealthMonitorID, "hm-1");
         }
         return StatusOf(r);
       },
       "GET", l + "pools/" + id, "", false, std::nullopt, fakes::Answer(200, R"({"pool":{"id":"a/b c","healthmonitor_id":"hm-1"}})")},
      {"PoolDelete",
       [](const Client& c, const Context& ctx) { return c.PoolDelete(ctx, kOddID); },
       "DELETE", l + "pools/" + id, "", false, std::nullopt, fakes::Answer(204)},
      {"MemberCreate without a subnet",
       [](const Client& c, const Context& ctx) {
         // With an empty subnet the body has no subnet_id at all, and the pool's id appears only
         // in the path. The member that comes back still has "sn-1", which is what ExpectMember
         // finds.
         auto r = c.MemberCreate(ctx, kOddID, "10.0.0.5", "", 8080);
         if (r) {
           ExpectMember(*r);
         }
         return StatusOf(r);
       },
       "POST", l + "pools/" + id + "/members", "", false,
       json::parse(R"({"member":{"address":"10.0.0.5","protocol_port":8080,"admin_state_up":true}})"),
       fakes::Answer(201, std::string(R"({"member":)") + kMember + "}")},
      {"MemberCreate with a subnet",
       [](const Client& c, const Context& ctx) { return StatusOf(c.MemberCreate(ctx, kOddID, "10.0.0.5", "sn-1", 8080)); },
       "POST", l + "pools/" + id + "/members", "", false,
       json::parse(R"({"member":{"address":"10.0.0.5","protocol_port":8080,"admin_state_up":true,"subnet_id":"sn-1"}})"),
       fakes::Answer(201, std::string(R"({"member":)") + kMember + "}")},
      {"MemberList",
       [](const Client& c, const Context& ctx) {
         // The second entry has nothing but an id and must be accepted as it is. members_links
         // beside the list must not disturb the decoding.
         auto r = c.MemberList(ctx, kOddID);
         if (r) {
           EXPECT_EQ(r->size(), 2u);
           // Protects the two index reads below when the size check above has failed but not
           // stopped the test.
           if (r->size() == 2) {
             ExpectMember((*r)[0]);
             EXPECT_EQ((*r)[1].ID, "m-2");
           }
         }
         return StatusOf(r);
       },
       "GET", l + "pools/" + id + "/members", "", false, std::nullopt,
       fakes::Answer(200, std::string(R"({"members":[)") + kMember + R"(,{"id":"m-2"}],"members_links":[]})")},
      {"MemberDelete: both ids escaped",
       [](const Client& c, const Context& ctx) { return c.MemberDelete(ctx, kOddID, "m 1"); },
       "DELETE", l + "pools/" + id + "/members/m%201", "", false, std::nullopt, fakes::Answer(204)},
      {"HealthMonitorCreate",
       [](const Client& c, const Context& ctx) {
         // The three numbers are of one type and follow each other, so a swap would compile. The
         // expected body ties 5 to delay, 3 to timeout and 2 to max_retries.
         auto r = c.HealthMonitorCreate(ctx, "po-1", "hm", "HTTP", 5, 3, 2);
         if (r) {
           EXPECT_EQ(r->ID, "hm-1");
           EXPECT_EQ(r->Name, "hm");
           EXPECT_EQ(r->Type, "HTTP");
           // The same three values are checked again on the way back, so a mix-up in sending and
           // one in decoding are found separately.
           EXPECT_EQ(r->Delay, 5);
           EXPECT_EQ(r->Timeout, 3);
           EXPECT_EQ(r->MaxRetries, 2);
           EXPECT_EQ(r->ProvisioningStatus, "ACTIVE");
           EXPECT_EQ(r->OperatingStatus, "ONLINE");
           EXPECT_EQ(r->Pools.size(), 1u);
         }
         return StatusOf(r);
       },
       "POST", l + "healthmonitors", "", false,
       json::parse(R"({"healthmonitor":{"name":"hm","pool_id":"po-1","type":"HTTP","delay":5,"timeout":3,
                                        "max_retries":2,"admin_state_up":true}})"),
       fakes::Answer(201, kMonitorAnswer)},
      {"HealthMonitorGet",
       [](const Client& c, const Context& ctx) { return StatusOf(c.HealthMonitorGet(ctx, kOddID)); },
       "GET", l + "healthmonitors/" + id, "", false, std::nullopt,
       fakes::Answer(200, AnsweredFor(kMonitorAnswer, "healthmonitor", kOddID))},
      {"HealthMonitorUpdate sends the three numbers only",
       [](const Client& c, const Context& ctx) { return c.HealthMonitorUpdate(ctx, kOddID, 10, 4, 3); },
       "PUT", l + "healthmonitors/" + id, "", false,
       json::parse(R"({"healthmonitor":{"delay":10,"timeout":4,"max_retries":3}})"), fakes::Answer(200, kMonitorAnswer)},
      {"HealthMonitorDelete",
       [](const Client& c, const Context& ctx) { return c.HealthMonitorDelete(ctx, kOddID); },
       "DELETE", l + "healthmonitors/" + id, "", false, std::nullopt, fakes::Answer(204)},
  };
}

TEST(LoadBalancingOps, SendTheirRequestsAndDecodeTheirRecords) {
  // One fake is shared by all the rows and handed to RunOpCase for each.
  Platform p;
  // A new load-balancing operation needs only a row in LBCases; nothing has to be added here.
  for (const OpCase& c : LBCases()) RunOpCase(p, c);
}

}  // namespace
}  // namespace ze5::client::testing
