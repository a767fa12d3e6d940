// Values outside the form the factory and the database service document, on objects that exist:
// the host validates the configuration before it plans, so the refusal comes before any call.
// Before, a replace-only attribute with such a value planned a replacement whose destroy ran and
// whose create was then refused, leaving nothing (a cluster version "1.31.4", a group's
// health-check type "NOVA", an engine "Postgres"). Spellings the platform takes as one value
// (a version with or without its "v", a word in other letters) are no change at all, and the
// cross-attribute checks made before the calls are made at plan too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

// Runs the provider as its host does, against two fake platforms, to pin down which values are
// refused for existing objects and which count as the same value. The fixture gives two views of
// one existing object per resource type: the configuration a user wrote and the state its create
// left. The tests lay a table row's attributes over those views, then look at the diagnostics, the
// planned replacements and the fakes' request logs. The logs are not reset between rows, so a zero
// count speaks for the whole test up to that point.
tf::Value Num(std::int64_t n) { return tf::Value::Number(n); }

class ReplaceRefusedFactoryTest : public ::testing::Test {
 protected:
  // A failed configuration ends SetUp at once, and GoogleTest then skips the test body. Clusters
  // and groups live on the factory fake, which accepts a delete with 202 and answers 404 on the
  // read that follows; the database lives on the api fake and is answered 204.
  void SetUp() override {
    ASSERT_FALSE(h.Configure({{"factory_endpoint", tf::Value::String(h.fake.factory.URL())}}).HasError());
    // Were a destroy to run, it would succeed: the object is gone after its delete.
    h.fake.factory.On("DELETE", "/v1/clusters/c01", {202});
    h.fake.factory.On("GET", "/v1/clusters/c01", {404, R"({"detail":"cluster c1 not found"})"});
    h.fake.factory.On("DELETE", "/v1/asgs/web", {202});
    h.fake.factory.On("GET", "/v1/asgs/web", {404, R"({"detail":"asg web not found"})"});
    h.fake.api.On("DELETE", "/v1/databases/postgres/main", {204});
  }

  // The object type comes from the resource schema, so the nested value follows the provider's own
  // declaration instead of a copy kept here. `enabled` starts as true and `a` goes on top, so
  // Backup({}) is an enabled backup with nothing else set.
  tf::Value Backup(Attrs a) const {
    const tf::Type t = h.ResourceSchema("ze5_database").Find("backup")->ValueType();
    return tf::Value::ObjectFrom(t, WithAttributes({{"enabled", tf::Value::Bool(true)}}, a));
  }

  // The configuration of each type's existing object, with `extra` on top.
  tf::Value Config(const std::string& type, const Attrs& extra) const {
    // Holds what a user wrote; computed attributes and defaults belong in State. A type without a
    // branch leaves `base` empty and yields `extra` alone, so a new resource type needs a branch
    // both here and in State.
    Attrs base;
    if (type == "ze5_cluster") base = {{"name", Str("c01")}, {"version", Str("v1.31.2")}, {"cp_replicas", Num(1)}};
    if (type == "ze5_asg")
      base = {{"name", Str("web")}, {"flavor", Str("m1")}, {"image", Str("img")}, {"min", Num(1)}, {"max", Num(2)}};
    if (type == "ze5_database")
      base = {{"engine", Str("postgres")}, {"name", Str("main")}, {"size_gb", Num(10)}, {"backup", Backup({})}};
    return h.ResourceConfig(type, WithAttributes(std::move(base), extra));
  }

  // The state of that object as its create left it, with `extra` on top.
  tf::Value State(const std::string& type, const Attrs& extra = {}) const {
    // Values the configuration leaves out appear here already filled in, such as health_check_type
    // "nova". The spelling test expects a no-change plan to equal this value in full, so an entry
    // the plan would alter makes its rows fail.
    Attrs s;
    if (type == "ze5_cluster")
      s = {{"id", Str("c01")},       {"name", Str("c01")},        {"version", Str("v1.31.2")},
           {"cp_replicas", Num(1)},  {"worker_count", Num(2)},    {"autoscaling_enabled", tf::Value::Bool(false)},
           {"namespace", Str("t1")}, {"endpoint", Str("c1:6443")}, {"phase", Str("Ready")},
           {"workers_ready", Num(2)}};
    if (type == "ze5_asg")
      s = {{"id", Str("web")},        {"name", Str("web")},        {"flavor", Str("m1")},
           {"image", Str("img")},     {"network_id", Str("net-1")}, {"min", Num(1)},
           {"max", Num(2)},           {"desired", Num(1)},         {"health_check_type", Str("nova")},
           {"cooldown_seconds", Num(300)}, {"current", Num(1)},     {"status", Str("active")},
           {"degraded", tf::Value::List(tf::Type::String(), {})},   {"project_id", Str("p1")},
           {"created_at", Str("2026-12-16T10:00:00Z")}};
    if (type == "ze5_database")
      s = {{"id", Str("postgres/main")}, {"engine", Str("postgres")}, {"name", Str("main")},
           {"size_gb", Num(10)},         {"version", Str("16")},      {"replicas", Num(1)},
           {"status", Str("running")},   {"endpoint", Str("main.db:5432")}, {"ready", tf::Value::Bool(true)},
           {"backup", Backup({{"retention_days", Num(7)}, {"schedule", Str("0 3 * * *")},
                              {"last_successful_at", Str("")}, {"oldest_pitr_point", Str("")}})}};
    return h.ResourceConfig(type, WithAttributes(std::move(s), extra));
  }

  // Sums both fakes because clusters and groups go to the factory and databases to the api. Zero
  // also means that Configure in SetUp sent them nothing, since no test here resets the logs.
  std::size_t Calls() const { return h.fake.factory.Requests().size() + h.fake.api.Requests().size(); }

  Harness h;
};

// A row applies its bad configuration to the existing object and wants exactly one diagnostic and
// no request. Its good configuration must then validate, which shows that the value is refused and
// not the attribute. For cp_replicas 4 the detail ends in "between 1 and 3, got: 4", and 3 passes.
TEST_F(ReplaceRefusedFactoryTest, ValuesOutsideTheDocumentedFormFailBeforeAnyCall) {
  // These fragments are spliced into the expected details between the attribute name and the
  // value, and the details are compared whole, so a change in the provider's wording has to be
  // repeated here.
  const std::string dns = "must be a DNS label: lower-case letters, digits and hyphens, beginning and ending with a "
                          "letter or digit";
  const std::string version = "must be a Kubernetes version in the form vX.Y.Z";
  const std::string cron =
      "must be a cron schedule of five fields (minute, hour, day of month, month, day of week), six with seconds, or "
      "a macro such as @daily";
  // The summary tells the kind of check: Match for patterns and word lists, Length for string
  // lengths, Value for number bounds. The last two belong to the checks that weigh several
  // attributes of one resource against each other.
  const std::string match = "Invalid Attribute Value Match", length = "Invalid Attribute Value Length",
                    range = "Invalid Attribute Value", asg = "Invalid autoscaling group configuration",
                    autoscaling = "Invalid cluster autoscaling configuration";
  struct Case {
    const char* type;
    // Both sets are laid over the same Config base and not over one another, so a row that needs a
    // companion attribute repeats it in both, as "TCP" and "tcp" do with port 80. An empty `good`
    // means the plain base configuration.
    Attrs bad, good;  // the value refused, and a valid one in its place
    std::string summary, path, detail;
  };
  // One character past the limits of 32 for clusters and 24 for groups. Dropping the first
  // character with substr(1) gives names of exactly 32 and 24, the longest accepted.
  const std::string name33(33, 'a'), name25(25, 'a');
  // Many number rows sit on the bounds: worker_count 11 fails and 10 passes, -1 fails and 0
  // passes. The autoscaling_min rows cross the pairs, 11 with 0 and -1 with 10, and still cover
  // both ends. An empty string is not the same as an attribute left out: health_check_type "" is
  // refused, while a group that does not set it validates.
  const std::vector<Case> cases = {
      // Cluster: replace-only version, name and control-plane replicas.
      {"ze5_cluster", {{"version", Str("1.31.4")}}, {{"version", Str("v1.31.4")}}, match, "version",
       "Attribute version " + version + ", got: \"1.31.4\""},
      {"ze5_cluster", {{"version", Str("V1.31.4")}}, {{"version", Str("v1.32.0")}}, match, "version",
       "Attribute version " + version + ", got: \"V1.31.4\""},
      {"ze5_cluster", {{"version", Str("v1.31")}}, {{"version", Str("v10.0.12")}}, match, "version",
       "Attribute version " + version + ", got: \"v1.31\""},
      {"ze5_cluster", {{"version", Str("")}}, {{"version", Str("v1.31.2")}}, match, "version",
       "Attribute version " + version + ", got: \"\""},
      {"ze5_cluster", {{"name", Str("C01")}}, {{"name", Str("c-1")}}, match, "name", "Attribute name " + dns + ", got: \"C01\""},
      {"ze5_cluster", {{"name", Str("-c1")}}, {{"name", Str("1c1")}}, match, "name", "Attribute name " + dns + ", got: \"-c1\""},
      {"ze5_cluster", {{"name", Str("c_1")}}, {{"name", Str("c11")}}, match, "name", "Attribute name " + dns + ", got: \"c_1\""},
      {"ze5_cluster", {{"name", Str("c1")}}, {{"name", Str("c12")}}, length, "name",
       "Attribute name string length must be between 3 and 32, got: 2"},
      {"ze5_cluster", {{"name", tf::Value::String(name33)}}, {{"name", tf::Value::String(name33.substr(1))}}, length,
       "name", "Attribute name string length must be between 3 and 32, got: 33"},
      {"ze5_cluster", {{"cp_replicas", Num(4)}}, {{"cp_replicas", Num(3)}}, range, "cp_replicas",
       "Attribute cp_replicas value must be between 1 and 3, got: 4"},
      {"ze5_cluster", {{"cp_replicas", Num(0)}}, {{"cp_replicas", Num(2)}}, range, "cp_replicas",
       "Attribute cp_replicas value must be between 1 and 3, got: 0"},
      // Cluster: counts changed in place, refused by the factory all the same.
      {"ze5_cluster", {{"worker_count", Num(11)}}, {{"worker_count", Num(10)}}, range, "worker_count",
       "Attribute worker_count value must be between 0 and 10, got: 11"},
      {"ze5_cluster", {{"worker_count", Num(-1)}}, {{"worker_count", Num(0)}}, range, "worker_count",
       "Attribute worker_count value must be between 0 and 10, got: -1"},
      {"ze5_cluster", {{"autoscaling_min", Num(11)}}, {{"autoscaling_min", Num(0)}}, range, "autoscaling_min",
       "Attribute autoscaling_min value must be between 0 and 10, got: 11"},
      {"ze5_cluster", {{"autoscaling_min", Num(-1)}}, {{"autoscaling_min", Num(10)}}, range, "autoscaling_min",
       "Attribute autoscaling_min value must be between 0 and 10, got: -1"},
      {"ze5_cluster", {{"autoscaling_max", Num(-1)}}, {{"autoscaling_max", Num(10)}}, range, "autoscaling_max",
       "Attribute autoscaling_max value must be between 0 and 10, got: -1"},
      // Cluster: the autoscaling checks made before the calls.
      {"ze5_cluster", {{"autoscaling_enabled", tf::Value::Bool(true)}},
       {{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_max", Num(4)}}, autoscaling, "autoscaling_max",
       "enabling autoscaling requires autoscaling_max: the ceiling is the number quota admission charges, so it "
       "cannot default."},
      {"ze5_cluster", {{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_min", Num(5)}, {"autoscaling_max", Num(4)}},
       {{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_min", Num(4)}, {"autoscaling_max", Num(4)}},
       autoscaling, "autoscaling_max",
       "autoscaling_min exceeds autoscaling_max: an empty range gives the autoscaler no legal size to converge to."},
      // Group: replace-only name, health check and pool port.
      {"ze5_asg", {{"name", Str("Web")}}, {{"name", Str("web-2")}}, match, "name", "Attribute name " + dns + ", got: \"Web\""},
      {"ze5_asg", {{"name", tf::Value::String(name25)}}, {{"name", tf::Value::String(name25.substr(1))}}, length, "name",
       "Attribute name string length must be between 3 and 24, got: 25"},
      {"ze5_asg", {{"health_check_type", Str("NOVA")}}, {{"health_check_type", Str("nova")}}, match,
       "health_check_type", "Attribute health_check_type value must be one of: \"nova\", \"tcp\", got: \"NOVA\""},
      {"ze5_asg", {{"health_check_type", Str("TCP")}, {"health_check_port", Num(80)}},
       {{"health_check_type", Str("tcp")}, {"health_check_port", Num(80)}}, match, "health_check_type",
       "Attribute health_check_type value must be one of: \"nova\", \"tcp\", got: \"TCP\""},
      {"ze5_asg", {{"health_check_type", Str("")}}, {{"health_check_type", Str("nova")}}, match, "health_check_type",
       "Attribute health_check_type value must be one of: \"nova\", \"tcp\", got: \"\""},
      {"ze5_asg", {{"health_check_type", Str("tcp")}, {"health_check_port", Num(65536)}},
       {{"health_check_type", Str("tcp")}, {"health_check_port", Num(65535)}}, range, "health_check_port",
       "Attribute health_check_port value must be between 1 and 65535, got: 65536"},
      {"ze5_asg", {{"health_check_port", Num(0)}}, {{"health_check_port", Num(1)}}, range, "health_check_port",
       "Attribute health_check_port value must be between 1 and 65535, got: 0"},
      {"ze5_asg", {{"lb_pool_id", Str("pool-1")}, {"lb_pool_member_port", Num(0)}},
       {{"lb_pool_id", Str("pool-1")}, {"lb_pool_member_port", Num(1)}}, range, "lb_pool_member_port",
       "Attribute lb_pool_member_port value must be between 1 and 65535, got: 0"},
      // Group: the checks made before the calls.
      {"ze5_asg", {{"health_check_type", Str("tcp")}}, {{"health_check_type", Str("tcp")}, {"health_check_port", Num(22)}},
       asg, "health_check_port",
       "health_check_type \"tcp\" needs health_check_port — without one there is nothing to probe; use type "
       "\"nova\" to rely on Nova's own instance status instead"},
      {"ze5_asg", {{"lb_pool_id", Str("pool-1")}}, {{"lb_pool_id", Str("pool-1")}, {"lb_pool_member_port", Num(8080)}},
       asg, "lb_pool_id",
       "lb_pool_id and lb_pool_member_port come together: the pool names where members register, the port names "
       "what they register as — one without the other configures nothing"},
      {"ze5_asg", {{"lb_pool_member_port", Num(8080)}}, {}, asg, "lb_pool_id",
       "lb_pool_id and lb_pool_member_port come together: the pool names where members register, the port names "
       "what they register as — one without the other configures nothing"},
      // Group: counts changed in place.
      {"ze5_asg", {{"min", Num(61)}, {"max", Num(60)}}, {{"min", Num(60)}, {"max", Num(60)}}, range, "min",
       "Attribute min value must be between 0 and 60, got: 61"},
      {"ze5_asg", {{"min", Num(-1)}}, {{"min", Num(0)}}, range, "min", "Attribute min value must be between 0 and 60, got: -1"},
      {"ze5_asg", {{"max", Num(61)}}, {{"max", Num(60)}}, range, "max", "Attribute max value must be between 1 and 60, got: 61"},
      {"ze5_asg", {{"min", Num(0)}, {"max", Num(0)}}, {{"min", Num(0)}, {"max", Num(1)}}, range, "max",
       "Attribute max value must be between 1 and 60, got: 0"},
      // Database: replace-only engine and backup schedule.
      {"ze5_database", {{"engine", Str("Postgres")}}, {{"engine", Str("kafka")}}, match, "engine",
       "Attribute engine value must be one of: \"postgres\", \"kafka\", got: \"Postgres\""},
      {"ze5_database", {{"engine", Str("mysql")}}, {{"engine", Str("postgres")}}, match, "engine",
       "Attribute engine value must be one of: \"postgres\", \"kafka\", got: \"mysql\""},
      {"ze5_database", {{"backup", Backup({{"schedule", Str("daily")}})}}, {{"backup", Backup({{"schedule", Str("*/15 * * * 1-5")}})}},
       match, "backup.schedule", "Attribute backup.schedule " + cron + ", got: \"daily\""},
      {"ze5_database", {{"backup", Backup({{"schedule", Str("0 3 * *")}})}}, {{"backup", Backup({{"schedule", Str("0 3  * * *")}})}},
       match, "backup.schedule", "Attribute backup.schedule " + cron + ", got: \"0 3 * *\""},
      {"ze5_database", {{"backup", Backup({{"schedule", Str("")}})}}, {{"backup", Backup({{"schedule", Str("0 1 * * 0")}})}},
       match, "backup.schedule", "Attribute backup.schedule " + cron + ", got: \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.detail);
    const tf::Diagnostics d = HostApply(h, c.type, State(c.type), Config(c.type, c.bad));
    // Must be fatal, because the lines below index d[0]. It also catches one bad value reported
    // twice, and it ends the loop, so later rows do not run after such a failure.
    ASSERT_EQ(d.Size(), 1u) << d.String();
    EXPECT_EQ(d[0].summary, c.summary);
    EXPECT_EQ(d[0].detail, c.detail);
    ASSERT_TRUE(d[0].path.has_value());
    EXPECT_EQ(d[0].path->String(), c.path);
    EXPECT_EQ(Calls(), 0u) << "the refused value reached the platform";
    // Validation alone is enough for the valid value; applying it could send a delete and a create
    // to the fakes and spoil the zero count of the rows that follow.
    const tf::Diagnostics good = ValidateConfig(h, c.type, Config(c.type, c.good));
    EXPECT_TRUE(good.Empty()) << good.String();
  }
  EXPECT_TRUE(h.fake.factory.Requests("DELETE", "/v1/clusters/c01").empty());
  EXPECT_TRUE(h.fake.factory.Requests("DELETE", "/v1/asgs/web").empty());
  EXPECT_TRUE(h.fake.api.Requests("DELETE", "/v1/databases/postgres/main").empty());
}

// A value may stay unknown until apply, and a check that refused it would block a configuration
// that can still turn out valid. The cross-attribute checks have to hold back as well when one of
// their operands is unknown.
TEST_F(ReplaceRefusedFactoryTest, ValuesStillUnknownAtPlanPassTheChecks) {
  const tf::Value us = tf::Value::Unknown(tf::Type::String()), un = tf::Value::Unknown(tf::Type::Number());
  // An unknown is neither a missing nor a failing value. With autoscaling_min 5 the maximum may
  // still become 5 or more, whereas a known 4 is refused by the test above. In the same way "tcp"
  // with an unknown port is not a port left out, and an unknown autoscaling_enabled does not yet
  // demand a maximum.
  const std::vector<std::pair<const char*, Attrs>> cases = {
      {"ze5_cluster", {{"version", us}, {"name", us}, {"cp_replicas", un}}},
      {"ze5_cluster", {{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_min", Num(5)}, {"autoscaling_max", un}}},
      {"ze5_cluster", {{"autoscaling_enabled", tf::Value::Unknown(tf::Type::Bool())}}},
      {"ze5_asg", {{"health_check_type", Str("tcp")}, {"health_check_port", un}}},
      {"ze5_asg", {{"health_check_type", us}}},
      {"ze5_asg", {{"lb_pool_id", us}, {"lb_pool_member_port", un}}},
      {"ze5_database", {{"engine", us}, {"backup", Backup({{"schedule", us}})}}},
  };
  for (const auto& [type, attrs] : cases) {
    SCOPED_TRACE(type);
    const tf::Diagnostics d = ValidateConfig(h, type, Config(type, attrs));
    EXPECT_TRUE(d.Empty()) << d.String();
  }
}

// The factory reports a version with or without its "v", and a state made before the schema
// refused other letters may hold "NOVA" or "Postgres": writing the documented form plans no
// change, while a really different value still replaces.
TEST_F(ReplaceRefusedFactoryTest, TheSameValueInAnotherSpellingPlansNoChange) {
  // `state` goes over State and `config` over Config, so the rest of the object agrees on both
  // sides and the attributes named in the row decide the plan.
  struct Case {
    const char* type;
    Attrs state, config;
    std::vector<tf::Path> replace;  // empty: the plan keeps the state as it is
  };
  // "1.31.2" in state is the same version as "v1.31.2" but not as "v1.31.4", which still replaces.
  // From "NOVA" to "tcp" two paths are listed, because the port goes from unset to 80 in the same
  // step and forces replacement itself. Old spellings stand on the state side alone: the
  // configurations must pass validation.
  const std::vector<Case> cases = {
      {"ze5_cluster", {{"version", Str("1.31.2")}}, {{"version", Str("v1.31.2")}}, {}},
      {"ze5_cluster", {{"version", Str("V1.31.2")}}, {{"version", Str("v1.31.2")}}, {}},
      {"ze5_cluster", {{"version", Str("1.31.2")}}, {{"version", Str("v1.31.4")}}, {tf::Path::Root("version")}},
      {"ze5_asg", {{"health_check_type", Str("NOVA")}}, {{"health_check_type", Str("nova")}}, {}},
      {"ze5_asg", {{"health_check_type", Str("NOVA")}}, {}, {}},  // unset: the default "nova"
      {"ze5_asg", {{"health_check_type", Str("TCP")}, {"health_check_port", Num(80)}},
       {{"health_check_type", Str("tcp")}, {"health_check_port", Num(80)}}, {}},
      {"ze5_asg", {{"health_check_type", Str("NOVA")}}, {{"health_check_type", Str("tcp")}, {"health_check_port", Num(80)}},
       {tf::Path::Root("health_check_port"), tf::Path::Root("health_check_type")}},
      {"ze5_database", {{"engine", Str("Postgres")}}, {{"engine", Str("postgres")}}, {}},
      {"ze5_database", {{"engine", Str("Postgres")}}, {{"engine", Str("kafka")}}, {tf::Path::Root("engine")}},
  };
  for (const Case& c : cases) {
    const tf::Value state = State(c.type, c.state), config = Config(c.type, c.config);
    SCOPED_TRACE(std::string(c.type) + " " + config.String());
    // Planning directly skips the host's validate step, so it is run by hand; a row whose
    // configuration is refused would say nothing about the plan a user gets.
    ASSERT_TRUE(ValidateConfig(h, c.type, config).Empty());
    std::vector<tf::Path> replace;
    Step plan = h.Plan(c.type, state, config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    // Order counts in this comparison: the group row that moves to "tcp" expects the port's path
    // before the type's.
    EXPECT_EQ(replace, c.replace);
    if (c.replace.empty()) {
      // The whole object must come back unchanged, old spelling included: with "NOVA" in state and
      // "nova" configured, the plan holds "NOVA". Planning the configured spelling would show a
      // change where the platform sees none.
      EXPECT_EQ(plan.value, state);
    }
  }
  EXPECT_EQ(Calls(), 0u);
}

}  // namespace
}  // namespace ze5::provider::testing
