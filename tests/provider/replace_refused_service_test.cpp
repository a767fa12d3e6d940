// A value outside the form the platform takes, given to an attribute whose change replaces the
// object, is refused when the host validates the configuration: the host then stops before its
// plan, so the working object is never deleted for a create the platform would refuse. Each row
// runs the host's whole road (validate, plan, and for a replacement delete then create) from an
// existing object and checks that no delete was sent; a valid value in the same place passes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

tf::Value Num(std::int64_t n) { return tf::Value::Number(n); }

class ReplaceRefusedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  // A working object's configuration, with `extra` set on top.
  tf::Value Config(const std::string& type, const Attrs& extra) const {
    return h.ResourceConfig(type, Attributes(type, extra));
  }
  Attrs Attributes(const std::string& type, const Attrs& extra) const {
    Attrs base;
    if (type == "ze5_edge_exposure")
      base = {{"name", Str("web")}, {"target_ip", Str("203.0.113.5")}, {"target_port", Num(8443)}};
    if (type == "ze5_credential") base = {{"kind", Str("api-key")}, {"tier", Num(1)}, {"label", Str("ci")}};
    if (type == "ze5_webhook")
      base = {{"url", Str("https://hooks.example/ze5")},
              {"topics", tf::Value::List(tf::Type::String(), {Str("billing.budget.breached")})},
              {"enabled", tf::Value::Bool(true)}};
    return WithAttributes(std::move(base), extra);
  }
  // The state of that object on the platform, as a create leaves it (what matters here: an id).
  tf::Value Existing(const std::string& type) const {
    return h.ResourceConfig(type, Attributes(type, {{"id", Str("obj-1")}}));
  }

  std::size_t Deletes() const {
    std::size_t n = 0;
    for (const fakes::Recorded& r : h.fake.api.Requests()) n += r.method == "DELETE";
    return n;
  }

  Harness h;
};

TEST_F(ReplaceRefusedServiceTest, ValuesOutsideTheFormTheyReplaceWithAreRefusedBeforeAnyDelete) {
  const std::string label = "must be one lower-case DNS label of 1 to 30 letters, digits and hyphens, beginning "
                            "and ending with a letter or digit";
  const std::string ip = "must be an IPv4 or IPv6 address";
  const std::string url = "must be an https:// URL";
  const std::string kinds = "value must be one of: \"api-key\", \"mcp\"";
  struct Case {
    const char* type;
    const char* path;
    tf::Value bad, good;
    std::string detail;  // after "Attribute <path> "
  };
  const std::vector<Case> cases = {
      {"ze5_edge_exposure", "name", Str("Web"), Str("web2"), label + ", got: \"Web\""},
      {"ze5_edge_exposure", "name", Str(std::string(31, 'a').c_str()), Str(std::string(30, 'a').c_str()),
       label + ", got: \"" + std::string(31, 'a') + "\""},
      {"ze5_edge_exposure", "name", Str("web-"), Str("w-1"), label + ", got: \"web-\""},
      {"ze5_edge_exposure", "name", Str("web.acme"), Str("7"), label + ", got: \"web.acme\""},
      {"ze5_edge_exposure", "name", Str(""), Str("a"), label + ", got: \"\""},
      {"ze5_edge_exposure", "target_ip", Str("203.0.113.300"), Str("203.0.113.6"), ip + ", got: \"203.0.113.300\""},
      {"ze5_edge_exposure", "target_ip", Str("app.internal"), Str("2001:db8::5"), ip + ", got: \"app.internal\""},
      {"ze5_edge_exposure", "target_port", Num(0), Num(1), "value must be between 1 and 65535, got: 0"},
      {"ze5_edge_exposure", "target_port", Num(65536), Num(65535), "value must be between 1 and 65535, got: 65536"},
      {"ze5_credential", "kind", Str("API-KEY"), Str("mcp"), kinds + ", got: \"API-KEY\""},
      {"ze5_credential", "kind", Str(""), Str("mcp"), kinds + ", got: \"\""},
      {"ze5_credential", "tier", Num(3), Num(2), "value must be between 0 and 2, got: 3"},
      {"ze5_credential", "tier", Num(-1), Num(0), "value must be between 0 and 2, got: -1"},
      {"ze5_webhook", "url", Str("http://hooks.example/ze5"), Str("https://hooks.example/v2"),
       url + ", got: \"http://hooks.example/ze5\""},
      {"ze5_webhook", "url", Str("hooks.example/ze5"), Str("https://hooks.example:8443"),
       url + ", got: \"hooks.example/ze5\""},
      {"ze5_webhook", "url", Str("https://"), Str("https://10.0.0.9/h?x=1"), url + ", got: \"https://\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.path + " " + c.bad.String());
    h.fake.api.Reset();
    const tf::Diagnostics refused = HostApply(h, c.type, Existing(c.type), Config(c.type, {{c.path, c.bad}}));
    EXPECT_EQ(Deletes(), 0u) << "the working object was deleted";
    const tf::Diagnostics good = ValidateConfig(h, c.type, Config(c.type, {{c.path, c.good}}));
    EXPECT_TRUE(good.Empty()) << good.String();
    if (refused.Size() != 1u) {
      ADD_FAILURE() << "not refused once: " << refused.String();
      continue;
    }
    EXPECT_EQ(refused[0].summary.rfind("Invalid Attribute", 0), 0u) << refused[0].summary;
    EXPECT_EQ(refused[0].detail, "Attribute " + std::string(c.path) + " " + c.detail);
    EXPECT_EQ(refused[0].path ? refused[0].path->String() : "", c.path);
  }
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

}  // namespace
}  // namespace ze5::provider::testing
