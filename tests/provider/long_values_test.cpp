// Megabyte values in every attribute with a text check: refused at validate with the attribute's
// own error, quoted by a bounded prefix, in time linear in the value. The pattern matcher used
// to recurse once per character and ended the process on such a value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

constexpr std::size_t kMB = 1024 * 1024;

std::string Repeat(const std::string& unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

TEST(LongValues, AMegabyteInEveryTextCheckIsRefusedWithTheAttributesError) {
  Harness h;
  auto str = [](std::string s) { return tf::Value::String(std::move(s)); };
  auto backup = [&](std::string schedule) {
    const tf::Type t = h.ResourceSchema("ze5_database").Find("backup")->ValueType();
    return tf::Value::ObjectFrom(t, {{"enabled", tf::Value::Bool(true)}, {"schedule", str(std::move(schedule))}});
  };
  // A set of one element of the nested attribute `name` of `type`.
  auto one = [&](const char* type, const char* name, Attrs attrs) {
    const tf::Type elem = h.ResourceSchema(type).Find(name)->ValueType().Elem();
    return tf::Value::Set(elem, {tf::Value::ObjectFrom(elem, std::move(attrs))});
  };
  struct Case {
    const char* type;
    const char* path;
    Attrs bad;   // about a megabyte, in a form the check refuses only at its end or throughout
    Attrs good;  // a valid value in its place
  };
  const std::vector<Case> cases = {
      {"ze5_keypair", "public_key",
       {{"public_key", str("ssh-ed25519 " + std::string(kMB, 'A') + " comment\nx")}},
       {{"public_key", str("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 me@host\n")}}},
      {"ze5_keypair", "public_key",
       {{"public_key", str("ssh-ed25519 AAAA " + std::string(kMB, 'c') + "\r\nx")}},
       {{"public_key", str("ssh-ed25519 AAAA " + std::string(kMB, 'c') + "\n")}}},
      {"ze5_cluster", "version", {{"version", str("v1." + std::string(kMB, '2'))}}, {{"version", str("v1.29.3")}}},
      {"ze5_cluster", "name", {{"name", str(std::string(kMB, 'a') + "-")}}, {{"name", str("c01")}}},
      {"ze5_asg", "name", {{"name", str(Repeat("a-", kMB))}}, {{"name", str("web")}}},
      {"ze5_webhook", "url", {{"url", str("https://" + std::string(kMB, 'h') + " x")}},
       {{"url", str("https://hooks.example.com/" + std::string(kMB, 'p'))}}},
      {"ze5_database", "backup.schedule", {{"backup", backup(Repeat("* ", kMB))}}, {{"backup", backup("0 3 * * *")}}},
      {"ze5_database", "backup.schedule", {{"backup", backup("0 3 * *" + std::string(kMB, ' '))}},
       {{"backup", backup("0 3 * * 1-5")}}},
      {"ze5_edge_exposure", "name", {{"name", str(std::string(kMB, 'e'))}}, {{"name", str("shop")}}},
      {"ze5_security_group", "rules.protocol",
       {{"rules", one("ze5_security_group", "rules", {{"direction", str("ingress")}, {"protocol", str(std::string(kMB, 't') + "!")}})}},
       {{"rules", one("ze5_security_group", "rules", {{"direction", str("ingress")}, {"protocol", str("tcp")}})}}},
      {"ze5_loadbalancer", "listeners.protocol",
       {{"listeners", one("ze5_loadbalancer", "listeners", {{"protocol", str("T" + std::string(kMB, '.'))}, {"port", tf::Value::Number(80)}})}},
       {{"listeners", one("ze5_loadbalancer", "listeners", {{"protocol", str("TCP")}, {"port", tf::Value::Number(80)}})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.path);
    const tf::Diagnostics bad = ValidateConfig(h, c.type, h.ResourceConfig(c.type, c.bad));
    bool matched = false;
    for (const tf::Diagnostic& d : bad) {
      ASSERT_TRUE(d.path.has_value()) << d.summary;
      EXPECT_EQ(d.path->String(), c.path);
      EXPECT_LT(d.detail.size(), 1024u) << d.detail.substr(0, 200);
      if (d.summary != "Invalid Attribute Value Match") {
        EXPECT_EQ(d.summary, "Invalid Attribute Value Length");  // the DNS labels' length check beside it
        continue;
      }
      matched = true;
      EXPECT_THAT(d.detail, ::testing::StartsWith("Attribute " + std::string(c.path) + " must be"));
      EXPECT_THAT(d.detail, ::testing::EndsWith(" bytes in all)"));
    }
    EXPECT_TRUE(matched) << bad.String().substr(0, 2000);
    const tf::Diagnostics good = ValidateConfig(h, c.type, h.ResourceConfig(c.type, c.good));
    EXPECT_TRUE(good.Empty()) << good.String().substr(0, 2000);
  }
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

}  // namespace
}  // namespace ze5::provider::testing
