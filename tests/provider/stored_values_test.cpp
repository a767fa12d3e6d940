// Values the platform would store otherwise than written, refused by the host's check of the
// configuration before any plan or call: an empty text the platform takes as "not given" and
// replaces with its own, and a number below what the platform can hold. The attribute and the
// value given are named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using Attrs = std::vector<std::pair<std::string, tf::Value>>;

tf::Value Num(std::int64_t n) { return tf::Value::Number(n); }

struct Case {
  const char* type;
  Attrs attrs;    // the configuration, or its one rule for ze5_security_group
  std::string detail;  // "" when the value is taken
};

class StoredValuesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  tf::Value Config(const Case& c) const {
    if (std::string(c.type) != "ze5_security_group") return h.ResourceConfig(c.type, c.attrs);
    const tf::Type t = h.ResourceSchema(c.type).ValueType();
    const tf::Type rule = t.Attributes()[*t.AttributeIndex("rules")].second.Elem();
    return h.ResourceConfig(c.type, {{"name", Str("web")},
                                     {"rules", tf::Value::Set(rule, {tf::Value::ObjectFrom(rule, c.attrs)})}});
  }

  // Each case refused with its detail, or taken; never a call to the platform.
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.type) + ": " + (c.detail.empty() ? "taken" : c.detail));
      const tf::Diagnostics diags = ValidateConfig(h, c.type, Config(c));
      if (c.detail.empty()) {
        EXPECT_TRUE(diags.Empty()) << diags.String();
        continue;
      }
      EXPECT_THAT(Summaries(diags), ::testing::SizeIs(1)) << diags.String();
      if (diags.Empty()) continue;
      EXPECT_TRUE(diags[0].severity == tf::Severity::Error);
      EXPECT_EQ(diags[0].detail, c.detail);
    }
    EXPECT_TRUE(h.fake.api.Requests().empty());
  }

  Harness h;
};

// Sent as none, the platform would fill in its own (a type, a zone, a device, a currency, a
// content type) and the state could not hold the "" that was written; a rule's empty direction
// or ethertype is not one of the texts the platform takes.
TEST_F(StoredValuesTest, AnEmptyTextThePlatformWouldFillInIsRefused) {
  const auto empty = [](const char* attr) {
    return "Attribute " + std::string(attr) + " string length must be at least 1, got: 0";
  };
  const Attrs volume = {{"name", Str("data")}, {"size_gb", Num(10)}};
  const auto with = [](Attrs a, const char* attr, const char* v) {
    a.emplace_back(attr, Str(v));
    return a;
  };
  Check({
      {"ze5_secret", {{"name", Str("s")}, {"payload", Str("p")}, {"content_type", Str("")}}, empty("content_type")},
      {"ze5_secret", {{"name", Str("s")}, {"payload", Str("p")}, {"content_type", Str("text/plain")}}, ""},
      {"ze5_volume", with(volume, "volume_type", ""), empty("volume_type")},
      {"ze5_volume", with(volume, "availability_zone", ""), empty("availability_zone")},
      {"ze5_volume", with(with(volume, "volume_type", "ssd"), "availability_zone", "nova"), ""},
      {"ze5_volume_attachment", {{"server_id", Str("s1")}, {"volume_id", Str("v1")}, {"device", Str("")}},
       empty("device")},
      {"ze5_volume_attachment", {{"server_id", Str("s1")}, {"volume_id", Str("v1")}, {"device", Str("/dev/vdb")}},
       ""},
      {"ze5_budget", {{"amount_cents", Num(100)}, {"currency", Str("")}}, empty("currency")},
      {"ze5_budget", {{"amount_cents", Num(100)}, {"currency", Str("EUR")}}, ""},
      {"ze5_security_group", {{"direction", Str("ingress")}, {"ethertype", Str("")}},
       "Attribute rules.ethertype value must be one of: \"IPv4\", \"IPv6\", got: \"\""},
      {"ze5_security_group", {{"direction", Str("")}},
       "Attribute rules.direction value must be one of: \"ingress\", \"egress\", got: \"\""},
      {"ze5_security_group", {{"direction", Str("egress")}, {"ethertype", Str("IPv6")}}, ""},
  });
}

// A record's ttl of 0 or less is sent as none and the platform keeps its own. A rule's port is
// a port: 0 passes, below 0 is no port (the networking service refuses it).
TEST_F(StoredValuesTest, ANumberBelowItsFloorIsRefused) {
  const Attrs record = {{"zone_id", Str("z-1")}, {"name", Str("www")}, {"type", Str("A")},
                        {"records", tf::Value::List(tf::Type::String(), {Str("192.0.2.1")})}};
  const auto ttl = [&record](std::int64_t n) {
    Attrs a = record;
    a.emplace_back("ttl", Num(n));
    return a;
  };
  Check({
      {"ze5_dns_record", ttl(0), "Attribute ttl value must be at least 1, got: 0"},
      {"ze5_dns_record", ttl(-300), "Attribute ttl value must be at least 1, got: -300"},
      {"ze5_dns_record", ttl(1), ""},
      {"ze5_dns_record", record, ""},
      {"ze5_security_group", {{"direction", Str("ingress")}, {"protocol", Str("icmp")}, {"port_range_min", Num(-1)}},
       "Attribute rules.port_range_min value must be between 0 and 65535, got: -1"},
      {"ze5_security_group",
       {{"direction", Str("ingress")}, {"protocol", Str("icmp")}, {"port_range_min", Num(0)}, {"port_range_max", Num(0)}},
       ""},
  });
}

}  // namespace
}  // namespace ze5::provider::testing
