// Values that can never be valid, or that the platform takes as "not given" and replaces by a
// default of its own, are refused when the host validates the configuration, naming the
// attribute and the value given: one table for empty texts, one for numbers below their floor.
// Sent, they used to give a result the host refuses (database replicas 0, version ""), a
// replacement at every apply (database backup 0 / ""), or a platform refusal after other
// objects were made (a member's address ""). The cluster's, the group's and the backup
// schedule's documented forms have their own table. Each row also checks that the same
// configuration with a valid value passes, so the refusal is the value's and nothing else's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

tf::Value Num(std::int64_t n) { return tf::Value::Number(n); }

class RefusedValuesTest : public ::testing::Test {
 protected:
  tf::Diagnostics Validate(const std::string& type, const tf::Value& config) { return ValidateConfig(h, type, config); }

  // An object of the nested attribute `name` of `type` (the element type for a set).
  tf::Value Nested(const std::string& type, const char* name, Attrs attrs) const {
    tf::Type t = h.ResourceSchema(type).Find(name)->ValueType();
    if (t.IsCollection()) t = t.Elem();
    return tf::Value::ObjectFrom(t, std::move(attrs));
  }
  tf::Value SetOf(const std::string& type, const char* name, Attrs element) const {
    const tf::Value e = Nested(type, name, std::move(element));
    return tf::Value::Set(e.type(), {e});
  }

  // The smallest valid configuration of each type, with `extra` set on top.
  tf::Value Config(const std::string& type, Attrs extra) const {
    Attrs base;
    if (type == "ze5_database") base = {{"engine", Str("postgres")}, {"name", Str("main")}, {"size_gb", Num(10)}};
    if (type == "ze5_cluster") base = {{"name", Str("c01")}};
    if (type == "ze5_asg")
      base = {{"name", Str("web")}, {"flavor", Str("m1")}, {"image", Str("img")}, {"min", Num(1)}, {"max", Num(2)}};
    if (type == "ze5_credential") base = {{"tier", Num(1)}, {"label", Str("ci")}};
    if (type == "ze5_loadbalancer")
      base = {{"name", Str("web")}, {"vip_subnet_id", Str("sub-1")}, {"listeners", SetOf(type, "listeners", {{"port", Num(80)}})}};
    if (type == "ze5_edge_domain_verification") base = {{"exposure_id", Str("exp-1")}};
    if (type == "ze5_workload_identity") base = {{"cluster_id", Str("c1")}};
    return h.ResourceConfig(type, WithAttributes(std::move(base), extra));
  }

  struct Case {
    const char* type;
    const char* path;  // as the detail names it
    Attrs bad, good;   // the value refused, and a valid one in its place
  };

  // Each `bad` is refused with exactly one error on `path` whose detail is `detail(path, case)`;
  // each `good` passes.
  template <typename Detail>
  void Check(const std::vector<Case>& cases, const char* summary, Detail detail) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.type) + " " + c.path);
      const tf::Diagnostics bad = Validate(c.type, Config(c.type, c.bad));
      ASSERT_EQ(bad.Size(), 1u) << bad.String();
      EXPECT_EQ(bad[0].summary, summary);
      EXPECT_EQ(bad[0].detail, detail(c));
      ASSERT_TRUE(bad[0].path.has_value());
      EXPECT_EQ(bad[0].path->String(), c.path);
      const tf::Diagnostics good = Validate(c.type, Config(c.type, c.good));
      EXPECT_TRUE(good.Empty()) << good.String();
    }
    EXPECT_TRUE(h.fake.api.Requests().empty());
    EXPECT_TRUE(h.fake.factory.Requests().empty());
  }

  Harness h;
};

TEST_F(RefusedValuesTest, EmptyTextsThePlatformWouldTakeAsNotGiven) {
  const std::string lb = "ze5_loadbalancer";
  const std::vector<Case> cases = {
      {"ze5_database", "version", {{"version", Str("")}}, {{"version", Str("16")}}},
      {"ze5_cluster", "flavor", {{"flavor", Str("")}}, {{"flavor", Str("m1")}}},
      {"ze5_cluster", "image", {{"image", Str("")}}, {{"image", Str("ubuntu")}}},
      {"ze5_asg", "network_id", {{"network_id", Str("")}}, {{"network_id", Str("net-1")}}},
      {"ze5_asg", "lb_pool_id", {{"lb_pool_id", Str("")}, {"lb_pool_member_port", Num(80)}},
       {{"lb_pool_id", Str("pool-1")}, {"lb_pool_member_port", Num(80)}}},
      {"ze5_asg", "scale_out_alarm", {{"scale_out_alarm", Str("")}}, {{"scale_out_alarm", Str("cpu-high")}}},
      {"ze5_asg", "scale_in_alarm", {{"scale_in_alarm", Str("")}}, {{"scale_in_alarm", Str("cpu-low")}}},
      {"ze5_loadbalancer", "members.address",
       {{"members", SetOf(lb, "members", {{"address", Str("")}, {"port", Num(8080)}})}},
       {{"members", SetOf(lb, "members", {{"address", Str("10.0.0.5")}, {"port", Num(8080)}})}}},
      {"ze5_edge_domain_verification", "exposure_id", {{"exposure_id", Str("")}}, {{"exposure_id", Str("exp-2")}}},
      {"ze5_workload_identity", "cluster_id", {{"cluster_id", Str("")}}, {{"cluster_id", Str("c2")}}},
  };
  Check(cases, "Invalid Attribute Value Length", [](const Case& c) {
    return "Attribute " + std::string(c.path) + " string length must be at least 1, got: 0";
  });
}

TEST_F(RefusedValuesTest, NumbersBelowTheirFloor) {
  const std::string db = "ze5_database";
  auto backup = [&](std::int64_t days) {
    return Attrs{{"backup", Nested(db, "backup", {{"enabled", tf::Value::Bool(true)}, {"retention_days", Num(days)}})}};
  };
  struct Floor {
    Case c;
    std::int64_t min, got;
  };
  const std::vector<Floor> floors = {
      {{"ze5_database", "replicas", {{"replicas", Num(0)}}, {{"replicas", Num(1)}}}, 1, 0},
      {{"ze5_database", "replicas", {{"replicas", Num(-1)}}, {{"replicas", Num(3)}}}, 1, -1},
      {{"ze5_database", "size_gb", {{"size_gb", Num(0)}}, {{"size_gb", Num(1)}}}, 1, 0},
      {{"ze5_database", "backup.retention_days", backup(0), backup(1)}, 1, 0},
      {{"ze5_database", "backup.retention_days", backup(-7), backup(30)}, 1, -7},
      {{"ze5_asg", "desired", {{"desired", Num(-1)}}, {{"desired", Num(0)}}}, 0, -1},
      {{"ze5_asg", "cooldown_seconds", {{"cooldown_seconds", Num(-5)}}, {{"cooldown_seconds", Num(0)}}}, 0, -5},
      {{"ze5_credential", "expires_in_days", {{"expires_in_days", Num(0)}}, {{"expires_in_days", Num(1)}}}, 1, 0},
  };
  for (const Floor& f : floors) {
    Check({f.c}, "Invalid Attribute Value", [&](const Case& c) {
      return "Attribute " + std::string(c.path) + " value must be at least " + std::to_string(f.min) +
             ", got: " + std::to_string(f.got);
    });
  }
}

}  // namespace
}  // namespace ze5::provider::testing
