// ze5_database and ze5_bucket in front of the real host. A database holds the user's data, so
// every resize and replica change must plan as an in-place update, with or without a version,
// with backup on and its figures moving between runs; the credentials never show in clear.
// A bucket's versioning changes in place. Both come back after an import with nothing to do,
// and a plan after their deletion outside the host creates them again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "generated_config.h"
#include "data_store.h"
#include "network_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// `backup` is a nested attribute, so it is written as one ("backup = {...}"), not as a block.
std::string DatabaseConfig(int size_gb, const std::string& extra = "") {
  return "resource \"ze5_database\" \"main\" {\n  engine  = \"postgres\"\n  name    = \"main\"\n  size_gb = " +
         std::to_string(size_gb) + "\n" + extra + "  backup = {\n    enabled = true\n  }\n}\n";
}

std::string BucketConfig(const std::string& versioning) {
  return "resource \"ze5_bucket\" \"logs\" {\n  name = \"logs\"\n" +
         (versioning.empty() ? "" : "  versioning = \"" + versioning + "\"\n") + "}\n";
}

class TerraformData : public NetworkHost {
 protected:
  std::vector<std::string> DataChanges(std::size_t mark) const { return ChangesUnder("/v1/", mark); }
  // The body of the last resize the platform got.
  nlohmann::json LastResize() const {
    auto sent = fake.api.Requests("PATCH", kDatabases + "/postgres/main");
    return sent.empty() ? nlohmann::json() : nlohmann::json::parse(sent.back().body);
  }
  // Plans the configuration written last and applies it; the plan must be an in-place update.
  // Answers what the host printed on the way.
  std::string UpdateInPlace(const std::string& address) {
    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 2) << plan.All();
    EXPECT_THAT(plan.out, HasSubstr(address + " will be updated in-place"));
    EXPECT_THAT(plan.out, Not(HasSubstr("must be replaced")));
    EXPECT_THAT(plan.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
    Outcome applied = Apply();
    EXPECT_EQ(applied.exit_code, 0) << applied.All();
    EXPECT_THAT(applied.out, HasSubstr("0 added, 1 changed, 0 destroyed"));
    return plan.All() + applied.All();
  }

  DataStore data{fake.api};
};

TEST_F(TerraformData, DatabaseResizesInPlaceAndComesBackAfterImport) {
  struct Case {
    const char* name;
    std::string version_line;  // configured
    bool platform_version;     // whether the platform reports one when none is asked for
    nlohmann::json want_version;
  } cases[] = {
      {"version unset, the platform's default", "", true, "16"},
      {"version unset and not reported", "", false, nullptr},
      {"version set", "  version = \"15\"\n", true, "15"},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data.ReportDefaultVersion(c.platform_version);
    Configure(DatabaseConfig(10, c.version_line));
    Outcome applied = Apply();
    ASSERT_EQ(applied.exit_code, 0) << applied.All();
    const std::string password = "pw-" + std::to_string(++made);
    EXPECT_THAT(applied.All(), Not(HasSubstr(password)));
    nlohmann::json v = Values("ze5_database.main");
    EXPECT_EQ(v["id"], "postgres/main");
    EXPECT_EQ(v["version"], c.want_version);
    EXPECT_EQ(v["replicas"], 1);
    EXPECT_EQ(v["status"], "running");
    EXPECT_EQ(v["backup"]["enabled"], true);
    EXPECT_EQ(v["backup"]["retention_days"], 7);
    EXPECT_EQ(v["backup"]["schedule"], "0 3 * * *");
    EXPECT_EQ(v["credentials"]["password"], password);
    EXPECT_EQ(data.Database("postgres/main")["backup"]["retention_days"], 7);
    ExpectNoChanges();

    // A base backup runs between the steps: its figures move, and no step may take that for a
    // change of `backup`.
    data.RunBackup("postgres/main", "2026-12-17T03:00:00Z");
    ExpectNoChanges();
    Configure(DatabaseConfig(20, c.version_line));
    EXPECT_THAT(UpdateInPlace("ze5_database.main"), Not(HasSubstr(password)));
    EXPECT_EQ(LastResize(), nlohmann::json({{"size_gb", 20}}));
    ExpectNoChanges();
    data.RunBackup("postgres/main", "2026-12-18T03:00:00Z");
    Configure(DatabaseConfig(20, c.version_line + "  replicas = 2\n"));
    EXPECT_THAT(UpdateInPlace("ze5_database.main"), Not(HasSubstr(password)));
    EXPECT_EQ(LastResize(), nlohmann::json({{"replicas", 2}}));
    ExpectNoChanges();
    EXPECT_EQ(data.Database("postgres/main")["size_gb"], 20);
    EXPECT_EQ(data.Database("postgres/main")["replicas"], 2);
    v = Values("ze5_database.main");
    EXPECT_EQ(v["version"], c.want_version);
    EXPECT_EQ(v["size_gb"], 20);

    // The host shows no credential in clear.
    Outcome shown = dir.Terraform({"show"});
    ASSERT_EQ(shown.exit_code, 0) << shown.All();
    EXPECT_THAT(shown.out, HasSubstr("ze5_database.main"));
    EXPECT_THAT(shown.All(), Not(HasSubstr(password)));
    EXPECT_THAT(shown.All(), Not(HasSubstr("postgres://")));

    Outcome imported = ImportFresh("ze5_database.main", "postgres/main");
    ASSERT_EQ(imported.exit_code, 0) << imported.All();
    ExpectGeneratedConfigPlans(Provider(), {{"ze5_database.main", "postgres/main"}});
    EXPECT_THAT(imported.All(), Not(HasSubstr(password)));
    const nlohmann::json back = Values("ze5_database.main");
    EXPECT_EQ(back["id"], "postgres/main");
    EXPECT_EQ(back["version"], c.want_version);
    EXPECT_EQ(back["replicas"], 2);
    EXPECT_EQ(back["backup"]["last_successful_at"], "2026-12-18T03:00:00Z");
    EXPECT_EQ(back["credentials"]["password"], password);
    ExpectNoChanges();

    const std::size_t mark = fake.api.Requests().size();
    Destroy();
    EXPECT_THAT(DataChanges(mark), ElementsAre("DELETE databases/postgres/main"));
    EXPECT_TRUE(data.Empty());
  }
}

TEST_F(TerraformData, DatabaseChangesThatReplaceSayWhy) {
  Configure(DatabaseConfig(10));
  ASSERT_EQ(Apply().exit_code, 0);
  Configure(DatabaseConfig(10, "  version = \"17\"\n"));
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_database.main must be replaced"));
  EXPECT_THAT(plan.out, HasSubstr("# forces replacement"));

  // The platform refuses a shrink: the plan warns, the apply refuses it, and nothing is sent.
  Configure(DatabaseConfig(5));
  const std::size_t resizes = fake.api.Requests("PATCH", kDatabases + "/postgres/main").size();
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.All(), HasSubstr("Warning: Cannot shrink a database: the apply will refuse this change"));
  EXPECT_THAT(refused.err, HasSubstr("Error: Cannot shrink a database"));
  EXPECT_EQ(fake.api.Requests("PATCH", kDatabases + "/postgres/main").size(), resizes);
  EXPECT_EQ(Values("ze5_database.main")["size_gb"], 10);
  EXPECT_EQ(data.Database("postgres/main")["size_gb"], 10);
}

// A schedule with a line break between its fields, as earlier versions and the platform took it,
// applies and plans nothing afterwards; the same schedule written with CR LF is no change.
TEST_F(TerraformData, AScheduleWithALineBreakAppliesAndTheSameWithCRLFIsNoChange) {
  auto config = [](const std::string& schedule) {
    return "resource \"ze5_database\" \"main\" {\n  engine  = \"postgres\"\n  name    = \"main\"\n  size_gb = 10\n"
           "  backup = {\n    enabled  = true\n    schedule = \"" + schedule + "\"\n  }\n}\n";
  };
  Configure(config("0\\n3 * * *"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(data.Database("postgres/main")["backup"]["schedule"], "0\n3 * * *");
  ExpectNoChanges();
  Configure(config("0\\r\\n3 * * *"));
  ExpectNoChanges();
  const std::size_t mark = fake.api.Requests().size();
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_THAT(again.out, HasSubstr("No changes."));
  EXPECT_THAT(DataChanges(mark), ::testing::IsEmpty());
  Destroy();
  EXPECT_TRUE(data.Empty());
}

TEST_F(TerraformData, DeletedOutsideIsCreatedAgain) {
  Configure(DatabaseConfig(10) + BucketConfig("enabled"));
  ASSERT_EQ(Apply().exit_code, 0);
  data.DropDatabase("postgres/main");
  data.DropBucket("logs");
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_database.main will be created"));
  EXPECT_THAT(plan.out, HasSubstr("ze5_bucket.logs will be created"));
  EXPECT_THAT(plan.out, HasSubstr("2 to add, 0 to change, 0 to destroy"));
  EXPECT_THAT(plan.All(), Not(HasSubstr("Error")));
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_FALSE(data.Database("postgres/main").is_null());
  EXPECT_EQ(data.Bucket("logs")["versioning"], "enabled");
  ExpectNoChanges();
}

// A refresh that finds nothing changed writes the same state: the host stores the paths the
// schema marks sensitive in an order of its own, which changed from refresh to refresh while
// the connection details were marked field by field as well as whole. Run after run, a
// refresh-only apply now leaves the state file as it was, the details still sensitive, and a
// drift check (a refresh-only plan) finds nothing.
TEST_F(TerraformData, ARefreshOfAnUnchangedDatabaseWritesTheSameState) {
  Configure(DatabaseConfig(10));
  ASSERT_EQ(Apply().exit_code, 0);
  const std::string path = dir.path() + "/terraform.tfstate";
  const std::string written = ReadAll(path);
  const nlohmann::json state = nlohmann::json::parse(written);
  EXPECT_EQ(state["resources"][0]["instances"][0]["sensitive_attributes"],
            nlohmann::json::parse(R"([[{"type":"get_attr","value":"credentials"}]])"));
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    Outcome drift = dir.Terraform({"plan", "-refresh-only", "-detailed-exitcode"});
    EXPECT_EQ(drift.exit_code, 0) << drift.All();
    ASSERT_EQ(dir.Terraform({"apply", "-refresh-only", "-auto-approve"}).exit_code, 0);
    EXPECT_EQ(ReadAll(path), written) << "a refresh that found nothing changed rewrote the state";
  }
  const std::string password = Values("ze5_database.main")["credentials"]["password"];
  Outcome shown = dir.Terraform({"show"});
  EXPECT_THAT(shown.out, Not(HasSubstr(password)));
}

// A create that fails after the platform made the object leaves it in state, tainted, and
// the next apply replaces it; nothing is left behind untracked.
TEST_F(TerraformData, MadeButUnfinishedStaysTrackedAndIsReplaced) {
  fake.api.Queue("GET", kDatabases + "/postgres/main", {503, R"({"detail":"try again"})"});
  fake.api.Queue("PUT", kBuckets + "/logs/versioning", {503, R"({"detail":"try again"})"});
  Configure(DatabaseConfig(10) + BucketConfig("enabled"));
  Outcome failed = Apply();
  EXPECT_EQ(failed.exit_code, 1) << failed.All();
  EXPECT_THAT(failed.err, HasSubstr("Error reading the created database"));
  EXPECT_THAT(failed.err, HasSubstr("Error setting bucket versioning"));
  EXPECT_THAT(failed.err, Not(HasSubstr("inconsistent result")));
  std::ifstream in(dir.path() + "/terraform.tfstate");
  const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(state.is_object()) << failed.All();
  std::map<std::string, nlohmann::json> kept;
  for (const auto& r : state["resources"]) kept[r["type"].get<std::string>()] = r["instances"][0];
  ASSERT_EQ(kept.size(), 2u) << state.dump();
  EXPECT_EQ(kept["ze5_database"]["status"], "tainted");
  EXPECT_EQ(kept["ze5_database"]["attributes"]["id"], "postgres/main");
  EXPECT_EQ(kept["ze5_bucket"]["status"], "tainted");
  EXPECT_EQ(kept["ze5_bucket"]["attributes"]["id"], "logs");

  const std::size_t mark = fake.api.Requests().size();
  Outcome replaced = Apply();
  ASSERT_EQ(replaced.exit_code, 0) << replaced.All();
  EXPECT_THAT(replaced.out, HasSubstr("2 added, 0 changed, 2 destroyed"));
  EXPECT_THAT(DataChanges(mark), ::testing::UnorderedElementsAre(
                                     "DELETE databases/postgres/main", "POST databases",
                                     "DELETE object-storage/buckets/logs", "POST object-storage/buckets",
                                     "PUT object-storage/buckets/logs/versioning"));
  EXPECT_EQ(data.Bucket("logs")["versioning"], "enabled");
  EXPECT_EQ(Values("ze5_database.main")["status"], "running");
  ExpectNoChanges();
}

TEST_F(TerraformData, BucketVersioningChangesInPlace) {
  Configure(BucketConfig("enabled"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  nlohmann::json v = Values("ze5_bucket.logs");
  EXPECT_EQ(v["id"], "logs");
  EXPECT_EQ(v["versioning"], "enabled");
  EXPECT_EQ(v["size_bytes"], 0);
  EXPECT_EQ(v["objects"], 0);
  EXPECT_EQ(data.Bucket("logs")["versioning"], "enabled");
  ExpectNoChanges();

  // Objects arrive: the refresh takes the figures, and there is still nothing to do.
  data.SetUsage("logs", 4096, 3);
  ExpectNoChanges();

  Configure(BucketConfig("suspended"));
  const std::size_t mark = fake.api.Requests().size();
  UpdateInPlace("ze5_bucket.logs");
  EXPECT_THAT(DataChanges(mark), ElementsAre("PUT object-storage/buckets/logs/versioning"));
  EXPECT_EQ(data.Bucket("logs")["versioning"], "suspended");
  v = Values("ze5_bucket.logs");
  EXPECT_EQ(v["versioning"], "suspended");
  EXPECT_EQ(v["size_bytes"], 4096);
  EXPECT_EQ(v["objects"], 3);
  ExpectNoChanges();
  // Leaving versioning out changes nothing.
  Configure(BucketConfig(""));
  ExpectNoChanges();

  Configure(BucketConfig("suspended"));
  Outcome imported = ImportFresh("ze5_bucket.logs", "logs");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_bucket.logs", "logs"}});
  EXPECT_EQ(Values("ze5_bucket.logs"), v);
  ExpectNoChanges();

  // A value the validator refuses never reaches the platform.
  Configure(BucketConfig("on"));
  const std::size_t before_refusal = fake.api.Requests().size();
  Outcome refused = Plan();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Invalid Attribute Value Match"));
  EXPECT_THAT(DataChanges(before_refusal), ElementsAre());

  // The platform keeps a bucket with objects in it; emptied, it goes.
  Configure(BucketConfig("suspended"));
  Outcome kept = dir.Terraform({"destroy", "-auto-approve"});
  EXPECT_EQ(kept.exit_code, 1) << kept.All();
  EXPECT_THAT(kept.err, HasSubstr("Error deleting bucket"));
  EXPECT_THAT(kept.err, HasSubstr("bucket logs is not empty"));
  data.SetUsage("logs", 0, 0);
  const std::size_t before_destroy = fake.api.Requests().size();
  Destroy();
  EXPECT_THAT(DataChanges(before_destroy), ElementsAre("DELETE object-storage/buckets/logs"));
  EXPECT_TRUE(data.Empty());
}

}  // namespace
}  // namespace ze5::e2e
