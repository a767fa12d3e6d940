// A value outside the form its attribute documents, given to an object that exists where the
// change would replace the object or rebuild a part of it (a listener's tree, a member, a rule):
// the host's check of the configuration refuses it, naming the attribute and the value, so no
// delete is sent and the object is as it was. The platform refuses these values, and every one
// of these changes deletes first: taken to the apply, each left the user without the object or
// its part. Each row also gives a valid value in the same place, so the refusal is the value's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "keypair_store.h"
#include "loadbalancer_store.h"
#include "network_store.h"
#include "security_group_store.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Attrs = std::vector<std::pair<std::string, tf::Value>>;

// The argument is 64 bits wide, so out-of-range ports such as 65536 and -80 reach the check as
// written instead of wrapping.
tf::Value Num(std::int64_t n) { return tf::Value::Number(n); }

// One case of a table. `bad` and `good` are whole configurations rather than single attributes, so
// each can be handed to the check directly. The tables fill the fields by position, so the order
// here has to match theirs.
struct Row {
  const char* name;
  tf::Value bad;       // the configuration with the refused value
  std::string path;    // the attribute the refusal names
  std::string detail;  // the refusal's text, which shows the value
  tf::Value good;      // the same place with a valid value
};

// Each test creates one valid object and then runs a table of refused values against it. All rows
// of a table share that object as their prior state, which works only because a refused row leaves
// it untouched.
class ReplaceRefusedComputeTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no row runs against a provider
  // that did not configure.
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  // The host's road from `prior` to `config`: the configuration check, the plan, then the apply,
  // as a destroy and a create when the plan replaces the object.
  Step HostApply(const std::string& type, const tf::Value& prior, const tf::Value& config) {
    // The check sees only the configuration, not the prior state. On an error the prior state is
    // handed back with the diagnostics, and neither a plan nor a call follows.
    tf::Diagnostics checked = ValidateConfig(h, type, config);
    if (checked.HasError()) return {prior, checked};
    // Filled by the plan with the paths that force a replacement. An empty list means the change
    // is applied in place.
    std::vector<tf::Path> replace;
    Step plan = h.Plan(type, prior, config, &replace);
    if (plan.diags.HasError()) return plan;
    // An in-place apply can still delete parts of the object, which is why the rows look for
    // DELETE requests and not just for a destroyed object.
    if (replace.empty()) return h.Apply(type, prior, plan.value, config);
    // The old object goes before the new one is made, so a value refused only at the create would
    // leave neither. A failed destroy ends the road here and nothing is created.
    Step gone = h.Destroy(type, prior);
    if (gone.diags.HasError()) return gone;
    return h.Create(type, config);
  }

  // Paths of the DELETE requests logged from position `mark` on. `mark` is the size of the log at
  // an earlier moment: with a mark of 3 and 5 requests now, entries 3 and 4 are looked at. The log
  // must not be reset in between, or the positions no longer fit.
  std::vector<std::string> DeletesSince(std::size_t mark) const {
    std::vector<std::string> out;
    const auto all = h.fake.api.Requests();
    for (std::size_t i = mark; i < all.size(); ++i)
      if (all[i].method == "DELETE") out.push_back(all[i].path);
    return out;
  }

  // Each row's bad value is refused with its one error and nothing is deleted; `intact` says
  // whether the platform still holds the object as it was.
  void ExpectRefusedWithoutDelete(const std::string& type, const tf::Value& prior, const std::vector<Row>& rows,
                                  const std::function<bool()>& intact) {
    for (const Row& r : rows) {
      SCOPED_TRACE(type + " " + r.name);
      // Taken anew for each row, because the log already holds the calls that created the object.
      const std::size_t mark = h.fake.api.Requests().size();
      const Step s = HostApply(type, prior, r.bad);
      // The deletes and the object's state are checked before the assertion on the diagnostics, so
      // a lost object is reported even when the number of errors is wrong too.
      EXPECT_THAT(DeletesSince(mark), IsEmpty());
      EXPECT_TRUE(intact());
      // Has to be fatal, since the lines below index the first diagnostic. A failure leaves the
      // function, and the remaining rows do not run.
      ASSERT_EQ(s.diags.Size(), 1u) << s.diags.String();
      EXPECT_EQ(s.diags[0].severity, tf::Severity::Error);
      EXPECT_EQ(s.diags[0].detail, r.detail);
      // The path is optional and is dereferenced next, so its absence has to stop here.
      ASSERT_TRUE(s.diags[0].path.has_value());
      EXPECT_EQ(s.diags[0].path->String(), r.path);
      // Stricter than the check for deletes: an unchanged log size rules out reads and writes as
      // well.
      EXPECT_EQ(h.fake.api.Requests().size(), mark) << "the check runs before any call";
      // The valid value is only validated and not applied, so the object stays as it was for the
      // next row. Empty() also fails on a warning, not just on an error.
      const tf::Diagnostics good = ValidateConfig(h, type, r.good);
      EXPECT_TRUE(good.Empty()) << good.String();
    }
  }

  // The element type of the nested set `attr` of `type`, and a set of objects of it.
  tf::Type Elem(const std::string& type, const char* attr) const {
    // Goes from the resource's object type to the attribute's type and then to its element type.
    // The index is dereferenced as it comes, so `attr` has to be an attribute of `type`, and one
    // that is a collection.
    const tf::Type t = h.ResourceSchema(type).ValueType();
    return t.Attributes()[*t.AttributeIndex(attr)].second.Elem();
  }
  tf::Value SetOf(const std::string& type, const char* attr, const std::vector<Attrs>& elems) const {
    // Every object is built with the element type from the schema, and the set is given that same
    // type, so the set's type does not depend on what `elems` holds.
    std::vector<tf::Value> out;
    for (const Attrs& a : elems) out.push_back(tf::Value::ObjectFrom(Elem(type, attr), a));
    return tf::Value::Set(Elem(type, attr), out);
  }

  Harness h;
};

// The name stays "k1" in every row and only the key text changes, so a refusal can come only from
// the key.
TEST_F(ReplaceRefusedComputeTest, KeypairPublicKeyThatIsNoOpenSSHKey) {
  const std::string type = "ze5_keypair";
  e2e::KeypairStore keys{h.fake.api};
  keys.Serve("k1", "k1");
  auto config = [&](const char* key) { return h.ResourceConfig(type, {{"name", Str("k1")}, {"public_key", Str(key)}}); };
  const Step made = h.Create(type, config("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOne one@host"));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  // The refused text is appended in quotes with its line breaks escaped, which is why the PEM row
  // expects a backslash and an n where the value has a real newline.
  const std::string form = "Attribute public_key must be an OpenSSH public key (key type, base64 key, optional comment), got: ";
  // The valid values mark how far the form reaches: a trailing newline, a missing comment and a
  // comment with a space in it ("rsa key") all pass.
  ExpectRefusedWithoutDelete(
      type, made.value,
      {
          {"the key without its type", config("AAAAC3NzaC1lZDI1NTE5AAAAITwo two@host"), "public_key",
           form + "\"AAAAC3NzaC1lZDI1NTE5AAAAITwo two@host\"",
           config("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAITwo two@host\n")},
          {"the type without the key", config("ssh-ed25519"), "public_key", form + "\"ssh-ed25519\"",
           config("ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTY=")},
          {"a PEM block", config("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n"),
           "public_key", form + "\"-----BEGIN PUBLIC KEY-----\\nMCowBQYDK2VwAyEA\\n-----END PUBLIC KEY-----\\n\"",
           config("ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ== rsa key")},
      },
      [&] { return keys.Has("k1"); });
}

// The rows cover a prefix length one above the limit (/33 is refused, /32 passes), a well-formed
// range of the wrong address family, and an address with no prefix length at all.
TEST_F(ReplaceRefusedComputeTest, NetworkCIDRThatIsNoIPv4Range) {
  const std::string type = "ze5_network";
  e2e::NetworkStore nets{h.fake.api};
  auto config = [&](const char* cidr) { return h.ResourceConfig(type, {{"name", Str("app")}, {"cidr", Str(cidr)}}); };
  const Step made = h.Create(type, config("10.0.1.0/24"));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  // Read from the created state, because the store is asked for the network by this id after each
  // row.
  const std::string id = Attr(made.value, "id").AsString();
  const std::string form = "Attribute cidr must be an IPv4 address range in CIDR form (address/prefix length), got: ";
  // The object counts as intact only while the network exists and still has its one subnet, so
  // losing just the subnet would fail the row too.
  ExpectRefusedWithoutDelete(type, made.value,
                             {
                                 {"a prefix above 32", config("10.0.2.0/33"), "cidr", form + "\"10.0.2.0/33\"",
                                  config("10.0.2.0/32")},
                                 {"an IPv6 range", config("fd00::/64"), "cidr", form + "\"fd00::/64\"",
                                  config("192.168.0.0/16")},
                                 {"an address without a prefix", config("10.0.2.0"), "cidr", form + "\"10.0.2.0\"",
                                  config("10.0.2.0/24")},
                             },
                             [&] { return !nets.Network(id).is_null() && nets.Network(id)["subnets"].size() == 1; });
}

// Every configuration holds a single rule, which differs from the created one only in the
// attributes the row names.
TEST_F(ReplaceRefusedComputeTest, SecurityGroupRuleTextsThePlatformRefuses) {
  const std::string type = "ze5_security_group";
  e2e::SecurityGroupStore groups{h.fake.api};
  // The rule the object is created with. Rows start from a copy of it, so a change made for one
  // row does not carry over to the next.
  const Attrs ssh = {{"direction", Str("ingress")},
                     {"protocol", Str("tcp")},
                     {"port_range_min", Num(22)},
                     {"port_range_max", Num(22)},
                     {"remote_ip_prefix", Str("10.0.0.0/8")}};
  // Lays the changes over the base rule. With {"protocol", "TCP"} the tcp entry is overwritten and
  // five attributes remain; with {"ethertype", "ipv6"} nothing matches, so a sixth is appended.
  auto config = [&](std::vector<std::pair<std::string, tf::Value>> changed) {
    Attrs rule = ssh;
    for (auto& [name, v] : changed) {
      // Tells an overwrite from an addition. Without it a changed attribute would be appended as
      // well and appear twice in the rule.
      bool replaced = false;
      for (auto& r : rule)
        if (r.first == name) r.second = v, replaced = true;
      if (!replaced) rule.emplace_back(name, v);
    }
    return h.ResourceConfig(type, {{"name", Str("web")}, {"rules", SetOf(type, "rules", {rule})}});
  };
  // No changes, so the object starts with the base rule: tcp on port 22.
  const Step made = h.Create(type, config({}));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  const std::string id = Attr(made.value, "id").AsString();
  // The count catches a rule that was removed or added, and the protocol and port catch one that
  // was rebuilt with other values.
  auto intact = [&] {
    const auto rules = groups.Group(id)["security_group_rules"];
    return rules.size() == 1 && rules[0]["protocol"] == "tcp" && rules[0]["port_range_min"] == 22;
  };
  // Some valid values need a second change to stand. The IPv6 ethertype comes with the prefix ::/0
  // so both are of one family, and the remote group passes only once the prefix is replaced by a
  // default tf::Value. In that last row the error's path is the prefix, although its text names
  // the group first. An empty protocol is valid here, unlike for a listener.
  ExpectRefusedWithoutDelete(
      type, made.value,
      {
          {"direction in capitals", config({{"direction", Str("Ingress")}}), "rules.direction",
           "Attribute rules.direction value must be one of: \"ingress\", \"egress\", got: \"Ingress\"",
           config({{"direction", Str("egress")}})},
          {"ethertype in other letters", config({{"ethertype", Str("ipv6")}}), "rules.ethertype",
           "Attribute rules.ethertype value must be one of: \"IPv4\", \"IPv6\", got: \"ipv6\"",
           config({{"ethertype", Str("IPv6")}, {"remote_ip_prefix", Str("::/0")}})},
          {"protocol in capitals", config({{"protocol", Str("TCP")}}), "rules.protocol",
           "Attribute rules.protocol must be written in lower case, as the networking service stores it, got: \"TCP\"",
           config({{"protocol", Str("udp")}})},
          {"a protocol that is no name or number", config({{"protocol", Str("g r e")}}), "rules.protocol",
           "Attribute rules.protocol must be a protocol name or a protocol number from 0 to 255, got: \"g r e\"",
           config({{"protocol", Str("")}})},
          {"a prefix above 32", config({{"remote_ip_prefix", Str("10.0.0.0/40")}}), "rules.remote_ip_prefix",
           "Attribute rules.remote_ip_prefix must be an IP address or an address range in CIDR form (address/prefix "
           "length), got: \"10.0.0.0/40\"",
           config({{"remote_ip_prefix", Str("10.0.0.0/16")}})},
          {"a prefix beside a remote group", config({{"remote_group_id", Str("sg-other")}}), "rules.remote_ip_prefix",
           "Attribute \"rules.remote_group_id\" cannot be specified when \"rules.remote_ip_prefix\" is specified",
           config({{"remote_ip_prefix", tf::Value()}, {"remote_group_id", Str("sg-other")}})},
      },
      intact);
}

// One listener and one member are created, and each row changes values of one of them. The two
// sets share the attribute name `port`, so the expected path has to tell listeners.port from
// members.port.
TEST_F(ReplaceRefusedComputeTest, LoadBalancerListenerAndMemberValuesTheServiceRefuses) {
  const std::string type = "ze5_loadbalancer";
  e2e::LoadBalancerStore lbs{h.fake.api, 0};
  e2e::SecurityGroupStore groups{h.fake.api};
  // Ports are 64-bit here too, so 65536 and 80800 arrive whole.
  auto config = [&](const char* protocol, std::int64_t port, const char* address, std::int64_t member_port) {
    return h.ResourceConfig(
        type, {{"name", Str("web")},
               {"vip_subnet_id", Str("subnet-1")},
               {"listeners", SetOf(type, "listeners", {{{"protocol", Str(protocol)}, {"port", Num(port)}}})},
               {"members", SetOf(type, "members", {{{"address", Str(address)}, {"port", Num(member_port)}}})}});
  };
  const Step made = h.Create(type, config("TCP", 80, "10.0.0.11", 8080));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  // A listener is identified by protocol and port, a member by address and port. Replacing the
  // listener with UDP on port 80 would turn the key "TCP|80" into "UDP|80" and fail the first
  // comparison; the members are looked up under the old listener key, so they have to hang on the
  // same listener.
  auto intact = [&] {
    return lbs.ListenerKeys("lb-1") == std::vector<std::string>{"TCP|80"} &&
           lbs.Members("lb-1", "TCP|80") == std::vector<std::string>{"10.0.0.11|8080"};
  };
  // Used for names outside the list. The empty protocol has its own message instead, and since
  // each row allows exactly one error, the two must not be reported together.
  const std::string protocols = "Attribute listeners.protocol value must be one of: \"TCP\", \"UDP\", \"SCTP\", got: ";
  const std::string address = "Attribute members.address must be an IPv4 or IPv6 address, got: ";
  // The port rows test both ends of the range: 0 and 65536 are refused for a listener, while 1 and
  // 65535 pass.
  ExpectRefusedWithoutDelete(
      type, made.value,
      {
          {"protocol in lower case", config("tcp", 80, "10.0.0.11", 8080), "listeners.protocol", protocols + "\"tcp\"",
           config("UDP", 80, "10.0.0.11", 8080)},
          {"udp in lower case", config("udp", 53, "10.0.0.11", 8080), "listeners.protocol", protocols + "\"udp\"",
           config("UDP", 53, "10.0.0.11", 8080)},
          {"a protocol the driver does not balance", config("HTTP", 80, "10.0.0.11", 8080), "listeners.protocol",
           protocols + "\"HTTP\"", config("TCP", 8080, "10.0.0.11", 8080)},
          {"an empty protocol", config("", 80, "10.0.0.11", 8080), "listeners.protocol",
           "Attribute listeners.protocol must be a protocol name, got: \"\"", config("SCTP", 80, "10.0.0.11", 8080)},
          {"a listener port of 0", config("TCP", 0, "10.0.0.11", 8080), "listeners.port",
           "Attribute listeners.port value must be between 1 and 65535, got: 0", config("TCP", 1, "10.0.0.11", 8080)},
          {"a listener port above 65535", config("TCP", 65536, "10.0.0.11", 8080), "listeners.port",
           "Attribute listeners.port value must be between 1 and 65535, got: 65536",
           config("TCP", 65535, "10.0.0.11", 8080)},
          {"a member address that is no address", config("TCP", 80, "10.0.0.311", 8080), "members.address",
           address + "\"10.0.0.311\"", config("TCP", 80, "10.0.0.12", 8080)},
          {"a member name for an address", config("TCP", 80, "backend-1", 8080), "members.address",
           address + "\"backend-1\"", config("TCP", 80, "fd00::11", 8080)},
          {"a negative member port", config("TCP", 80, "10.0.0.11", -80), "members.port",
           "Attribute members.port value must be between 1 and 65535, got: -80",
           config("TCP", 80, "10.0.0.11", 65535)},
          {"a member port above 65535", config("TCP", 80, "10.0.0.11", 80800), "members.port",
           "Attribute members.port value must be between 1 and 65535, got: 80800",
           config("TCP", 80, "10.0.0.11", 8081)},
      },
      intact);
}

// The service's side of the rows above: what the provider would send is refused there, after
// the delete that the change begins with. Applied past the check (as before it existed), the
// protocol change deletes the listener's tree and then fails on the new listener.
TEST_F(ReplaceRefusedComputeTest, PastTheCheckALowerCaseProtocolCostsTheListener) {
  const std::string type = "ze5_loadbalancer";
  e2e::LoadBalancerStore lbs{h.fake.api, 0};
  e2e::SecurityGroupStore groups{h.fake.api};
  // Only the protocol varies; the port stays 80, so the change from "TCP" to "tcp" is the whole
  // difference between the two configurations.
  auto config = [&](const char* protocol) {
    return h.ResourceConfig(type, {{"name", Str("web")},
                                   {"vip_subnet_id", Str("subnet-1")},
                                   {"listeners", SetOf(type, "listeners", {{{"protocol", Str(protocol)}, {"port", Num(80)}}})}});
  };
  const Step made = h.Create(type, config("TCP"));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  // Plan and apply are called directly here, not through HostApply, so the configuration check
  // does not run. The plan raises no error for "tcp", which leaves the service as the one to
  // refuse it.
  Step plan = h.Plan(type, made.value, config("tcp"));
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  const Step applied = h.Apply(type, made.value, plan.value, config("tcp"));
  // The apply reports one error, from adding the new listener; the removal of the old one
  // succeeded.
  ASSERT_THAT(Summaries(applied.diags), ElementsAre("Error adding a load-balancer listener"));
  // Only part of the text is compared: the service's own list of accepted values shows that the
  // refusal came from its side and not from the provider's check.
  EXPECT_THAT(applied.diags[0].detail, ::testing::HasSubstr("Value should be one of: TCP, UDP"));
  // Neither the old "TCP|80" nor a new listener is left. This is the loss that the refusals in the
  // tests above prevent.
  EXPECT_THAT(lbs.ListenerKeys("lb-1"), IsEmpty());
}

}  // namespace
}  // namespace ze5::provider::testing
