// ze5_database through the engine against the fake platform: what a create sends and keeps,
// resizes that stay in place (the instance holds the user's data), the credentials fetched
// with every write and read and the warning when they are not, the composite import, and the
// read and delete of an instance already gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "provider/resource_base.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

const std::string kDatabases = "/v1/databases";
const std::string kMain = kDatabases + "/postgres/main";
const std::string kCredentials = kMain + "/credentials";
constexpr const char* kType = "ze5_database";

tf::Value Opt(const char* s) { return s ? Str(s) : tf::Value::Null(tf::Type::String()); }
tf::Value Num(std::optional<std::int64_t> n) { return n ? tf::Value::Number(*n) : tf::Value::Null(tf::Type::Number()); }

Json DatabaseJSON(std::int64_t size, std::int64_t replicas, const std::string& version = "16",
                  const Json& backup = nullptr) {
  Json d = {{"name", "main"},   {"engine", "postgres"}, {"version", version},  {"status", "provisioning"},
            {"size_gb", size},  {"endpoint", "main.postgres.svc:5432"},       {"ready", false},
            {"replicas", replicas}};
  if (!backup.is_null()) d["backup"] = backup;
  return d;
}
const Json kBackupOn = {{"enabled", true},
                        {"retention_days", 7},
                        {"schedule", "0 3 * * *"},
                        {"last_successful_at", "2026-12-16T03:00:00Z"},
                        {"oldest_pitr_point", "2026-12-15T03:00:00Z"}};
const std::string kCredentialsAnswer =
    Json{{"username", "app"},  {"password", "pw-1"}, {"host", "main.postgres.svc"},
         {"port", 5432},       {"database", "main"}, {"uri", "postgres://app:pw-1@main.postgres.svc:5432/main"}}
        .dump();

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(h.Configure().HasError());
    h.fake.api.On("GET", kCredentials, {200, kCredentialsAnswer});
  }

  tf::Type BackupType() const { return h.ResourceSchema(kType).Find("backup")->ValueType(); }
  tf::Value Backup(std::vector<std::pair<std::string, tf::Value>> attrs) const {
    return tf::Value::ObjectFrom(BackupType(), std::move(attrs));
  }
  tf::Value BackupState(const Json& b) const {
    return Backup({{"enabled", tf::Value::Bool(true)},
                   {"retention_days", Num(b["retention_days"].get<std::int64_t>())},
                   {"schedule", Str(b["schedule"].get<std::string>().c_str())},
                   {"last_successful_at", Str(b["last_successful_at"].get<std::string>().c_str())},
                   {"oldest_pitr_point", Str(b["oldest_pitr_point"].get<std::string>().c_str())}});
  }
  tf::Value NoBackup() const { return tf::Value::Null(BackupType()); }

  tf::Value Config(std::int64_t size, std::optional<std::int64_t> replicas = std::nullopt,
                   const char* version = nullptr, tf::Value backup = tf::Value()) const {
    return h.ResourceConfig(kType, {{"engine", Str("postgres")},
                                    {"name", Str("main")},
                                    {"size_gb", Num(size)},
                                    {"replicas", Num(replicas)},
                                    {"version", Opt(version)},
                                    {"backup", backup.type().valid() ? backup : NoBackup()}});
  }

  // Creates postgres/main from `config` with the platform answering `db` to every read.
  tf::Value Made(const tf::Value& config, const Json& db) {
    h.fake.api.On("POST", kDatabases, {201, db.dump()});
    h.fake.api.On("GET", kMain, {200, db.dump()});
    Step made = h.Create(kType, config);
    EXPECT_FALSE(made.diags.HasError()) << made.diags.String();
    return made.value;
  }

  Harness h;
};

TEST_F(DatabaseTest, CreateSendsTheSettingsAndStoresWhatThePlatformReports) {
  const tf::Value disabled = Backup({{"enabled", tf::Value::Bool(false)}});
  struct Case {
    const char* name;
    tf::Value config;
    Json answer;
    Json body;
    tf::Value want_version, want_replicas, want_backup;
  } cases[] = {
      // One replica when none is asked for; no version and no backup key.
      {"minimal", Config(10), DatabaseJSON(10, 1), {{"engine", "postgres"}, {"name", "main"}, {"size_gb", 10}, {"replicas", 1}},
       Str("16"), Num(1), NoBackup()},
      // The platform reporting no version: null, not "(known after apply)"; 0 replicas count as 1.
      {"no version reported", Config(10), DatabaseJSON(10, 0, ""),
       {{"engine", "postgres"}, {"name", "main"}, {"size_gb", 10}, {"replicas", 1}}, Opt(nullptr), Num(1), NoBackup()},
      // The configured version stays as written even when the platform words it more precisely.
      {"version and replicas", Config(20, 3, "15"), DatabaseJSON(20, 3, "15.4"),
       {{"engine", "postgres"}, {"name", "main"}, {"size_gb", 20}, {"replicas", 3}, {"version", "15"}}, Str("15"),
       Num(3), NoBackup()},
      // Backup settings go out only when enabled, with the platform's defaults filled in.
      {"backup enabled", Config(10, std::nullopt, nullptr, Backup({{"enabled", tf::Value::Bool(true)}})),
       DatabaseJSON(10, 1, "16", kBackupOn),
       {{"engine", "postgres"}, {"name", "main"}, {"size_gb", 10}, {"replicas", 1},
        {"backup", {{"enabled", true}, {"retention_days", 7}, {"schedule", "0 3 * * *"}}}},
       Str("16"), Num(1), BackupState(kBackupOn)},
      {"backup settings",
       Config(10, std::nullopt, nullptr,
              Backup({{"enabled", tf::Value::Bool(true)}, {"retention_days", Num(14)}, {"schedule", Str("0 1 * * 0")}})),
       DatabaseJSON(10, 1, "16",
                    {{"enabled", true}, {"retention_days", 14}, {"schedule", "0 1 * * 0"}, {"last_successful_at", ""}}),
       {{"engine", "postgres"}, {"name", "main"}, {"size_gb", 10}, {"replicas", 1},
        {"backup", {{"enabled", true}, {"retention_days", 14}, {"schedule", "0 1 * * 0"}}}},
       Str("16"), Num(1),
       Backup({{"enabled", tf::Value::Bool(true)}, {"retention_days", Num(14)}, {"schedule", Str("0 1 * * 0")},
               {"last_successful_at", Str("")}, {"oldest_pitr_point", Str("")}})},
      // A disabled backup sends nothing and stays the planned object (the platform reports none).
      {"backup disabled", Config(10, std::nullopt, nullptr, disabled), DatabaseJSON(10, 1),
       {{"engine", "postgres"}, {"name", "main"}, {"size_gb", 10}, {"replicas", 1}}, Str("16"), Num(1),
       Backup({{"enabled", tf::Value::Bool(false)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kCredentials, {200, kCredentialsAnswer});
    const tf::Value made = Made(c.config, c.answer);
    auto sent = h.fake.api.Requests("POST", kDatabases);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body), c.body);
    EXPECT_EQ(Attr(made, "id"), Str("postgres/main"));
    EXPECT_EQ(Attr(made, "version"), c.want_version);
    EXPECT_EQ(Attr(made, "replicas"), c.want_replicas);
    EXPECT_EQ(Attr(made, "backup"), c.want_backup);
    EXPECT_EQ(Attr(made, "status"), Str("provisioning"));
    EXPECT_EQ(Attr(made, "endpoint"), Str("main.postgres.svc:5432"));
    EXPECT_EQ(Attr(made, "ready"), tf::Value::Bool(false));
    EXPECT_EQ(*Attr(made, "credentials").Attribute("password"), Str("pw-1"));
    EXPECT_EQ(*Attr(made, "credentials").Attribute("port"), Num(5432));
    // Nothing to do afterwards.
    Step again = h.Plan(kType, made, c.config);
    EXPECT_EQ(again.value, made);
  }
  EXPECT_TRUE(h.ResourceSchema(kType).Find("credentials")->sensitive);
}

TEST_F(DatabaseTest, CreateFailures) {
  h.fake.api.On("POST", kDatabases, {409, R"({"detail":"database main already exists"})"});
  Step refused = h.Create(kType, Config(10));
  EXPECT_THAT(Summaries(refused.diags), ElementsAre("Error creating database"));
  EXPECT_THAT(refused.diags[0].detail, ::testing::StartsWith("database main already exists (HTTP 409)"));
  EXPECT_TRUE(refused.value.IsNull());

  // Made but not readable: the instance stays tracked (the host taints it), with nothing unknown.
  h.fake.api.On("POST", kDatabases, {201, DatabaseJSON(10, 1).dump()});
  h.fake.api.On("GET", kMain, {503, R"({"detail":"try later"})"});
  Step unread = h.Create(kType, Config(10, std::nullopt, nullptr, Backup({{"enabled", tf::Value::Bool(true)}})));
  EXPECT_THAT(Summaries(unread.diags), ElementsAre("Error reading the created database"));
  ASSERT_FALSE(unread.value.IsNull());
  EXPECT_EQ(Attr(unread.value, "id"), Str("postgres/main"));
  EXPECT_EQ(Attr(unread.value, "size_gb"), Num(10));
  EXPECT_TRUE(unread.value.IsWhollyKnown()) << unread.value.String();
  EXPECT_TRUE(Attr(unread.value, "credentials").IsNull());
}

TEST_F(DatabaseTest, ResizeAndReplicaChangeAreOneInPlaceUpdateEach) {
  struct Start {
    const char* name;
    const char* version;  // configured
    Json answer_version;
    tf::Value backup;
    Json answer_backup;
  } starts[] = {
      {"platform's version, no backup", nullptr, "16", tf::Value(), nullptr},
      {"configured version, backup", "16", "16", Backup({{"enabled", tf::Value::Bool(true)}}), kBackupOn},
      {"no version at all, backup disabled", nullptr, "", Backup({{"enabled", tf::Value::Bool(false)}}), nullptr},
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kCredentials, {200, kCredentialsAnswer});
    tf::Value state = Made(Config(10, std::nullopt, s.version, s.backup), DatabaseJSON(10, 1, s.answer_version, s.answer_backup));
    const tf::Value backup_before = Attr(state, "backup");

    struct Resize {
      std::int64_t size;
      std::optional<std::int64_t> replicas;
      Json body;
      std::int64_t now_size, now_replicas;
    } steps[] = {{20, std::nullopt, {{"size_gb", 20}}, 20, 1}, {20, 2, {{"replicas", 2}}, 20, 2}};
    for (const Resize& st : steps) {
      SCOPED_TRACE(st.body.dump());
      // The last backup ran meanwhile: a resize must not carry that into the plan.
      Json later = s.answer_backup;
      if (!later.is_null()) later["last_successful_at"] = "2026-12-17T03:00:00Z";
      const Json after = DatabaseJSON(st.now_size, st.now_replicas, s.answer_version, later);
      h.fake.api.On("PATCH", kMain, {200, after.dump()});
      h.fake.api.On("GET", kMain, {200, after.dump()});
      const std::size_t patches = h.fake.api.Requests("PATCH", kMain).size();
      const tf::Value config = Config(st.size, st.replicas, s.version, s.backup);
      std::vector<tf::Path> replace;
      Step plan = h.Plan(kType, state, config, &replace);
      ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
      EXPECT_TRUE(replace.empty()) << replace[0].String();
      EXPECT_EQ(Attr(plan.value, "version"), Attr(state, "version"));
      EXPECT_EQ(Attr(plan.value, "backup"), backup_before);
      // The update reads the instance and its connection details again: what it reports is
      // not known before the apply, so whatever is built from it changes in the same plan.
      for (const char* read_again : {"status", "endpoint", "ready", "credentials"})
        EXPECT_TRUE(Attr(plan.value, read_again).IsUnknown()) << read_again;
      Step applied = h.Apply(kType, state, plan.value, config);
      ASSERT_FALSE(applied.diags.HasError()) << applied.diags.String();
      auto sent = h.fake.api.Requests("PATCH", kMain);
      ASSERT_EQ(sent.size(), patches + 1);
      EXPECT_EQ(Json::parse(sent.back().body), st.body);
      EXPECT_EQ(Attr(applied.value, "size_gb"), Num(st.now_size));
      EXPECT_EQ(Attr(applied.value, "replicas"), Num(st.now_replicas));
      EXPECT_EQ(Attr(applied.value, "backup"), backup_before);
      state = applied.value;
      EXPECT_EQ(h.Plan(kType, state, config).value, state);
    }
    // A refresh then takes the platform's newer backup figures, and the plan stays empty.
    Step read = h.Read(kType, state);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    if (!s.answer_backup.is_null())
      EXPECT_EQ(*Attr(read.value, "backup").Attribute("last_successful_at"), Str("2026-12-17T03:00:00Z"));
    else
      EXPECT_EQ(Attr(read.value, "backup"), backup_before);
    const tf::Value config = Config(20, 2, s.version, s.backup);
    EXPECT_EQ(h.Plan(kType, read.value, config).value, read.value);
  }
}

TEST_F(DatabaseTest, ChangesThatReplaceAndResizesThatFail) {
  const tf::Value state = Made(Config(10, std::nullopt, nullptr, Backup({{"enabled", tf::Value::Bool(true)}})),
                               DatabaseJSON(10, 1, "16", kBackupOn));
  struct Case {
    const char* name;
    tf::Value config;
    const char* path;
  } cases[] = {
      {"other version", Config(10, std::nullopt, "17", Backup({{"enabled", tf::Value::Bool(true)}})), "version"},
      {"backup turned off", Config(10, std::nullopt, nullptr, Backup({{"enabled", tf::Value::Bool(false)}})), "backup"},
      {"other retention",
       Config(10, std::nullopt, nullptr, Backup({{"enabled", tf::Value::Bool(true)}, {"retention_days", Num(30)}})),
       "backup"},
      {"backup removed", Config(10), "backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, state, c.config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_THAT(replace, ElementsAre(tf::Path::Root(c.path)));
  }

  // No backup and a disabled one are the same instance: switching is recorded in place.
  const tf::Value disabled = Backup({{"enabled", tf::Value::Bool(false)}});
  struct Same {
    const char* name;
    tf::Value from, to;
  } same[] = {{"none to disabled", tf::Value(), disabled}, {"disabled to none", disabled, tf::Value()}};
  for (const Same& c : same) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kCredentials, {200, kCredentialsAnswer});
    const tf::Value before = Made(Config(10, std::nullopt, nullptr, c.from), DatabaseJSON(10, 1));
    const tf::Value config = Config(10, std::nullopt, nullptr, c.to);
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, before, config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    Step applied = h.Apply(kType, before, plan.value, config);
    ASSERT_FALSE(applied.diags.HasError()) << applied.diags.String();
    EXPECT_EQ(Attr(applied.value, "backup"), c.to.type().valid() ? c.to : NoBackup());
    EXPECT_TRUE(h.fake.api.Requests("PATCH", kMain).empty());
    EXPECT_EQ(h.Plan(kType, applied.value, config).value, applied.value);
  }

  // The platform refuses to shrink: the plan warns, naming the sizes, and the apply refuses it
  // with nothing sent.
  h.fake.api.On("PATCH", kMain, {422, R"({"detail":[{"msg":"size_gb cannot shrink"}]})"});
  const tf::Value smaller = Config(5, std::nullopt, nullptr, Backup({{"enabled", tf::Value::Bool(true)}}));
  const std::size_t mark = h.fake.api.Requests().size();
  Step plan = h.Plan(kType, state, smaller);
  ASSERT_EQ(plan.diags.Size(), 1u) << plan.diags.String();
  EXPECT_EQ(plan.diags[0].severity, tf::Severity::Warning);
  EXPECT_THAT(plan.diags[0].detail, HasSubstr("-> 5: the platform resizes an instance only upward"));
  Step applied = h.Apply(kType, state, plan.value, smaller);
  ASSERT_THAT(Summaries(applied.diags), ElementsAre("Cannot shrink a database"));
  EXPECT_THAT(applied.diags[0].detail, HasSubstr("-> 5: the platform resizes an instance only upward"));
  EXPECT_EQ(applied.value, state);
  EXPECT_EQ(h.fake.api.Requests().size(), mark);

  // Resized, but not readable afterwards.
  h.fake.api.On("PATCH", kMain, {200, DatabaseJSON(20, 1).dump()});
  h.fake.api.On("GET", kMain, {500, R"({"detail":"boom"})"});
  const tf::Value bigger = Config(20, std::nullopt, nullptr, Backup({{"enabled", tf::Value::Bool(true)}}));
  plan = h.Plan(kType, state, bigger);
  applied = h.Apply(kType, state, plan.value, bigger);
  EXPECT_THAT(Summaries(applied.diags), ElementsAre("Error reading the resized database"));
}

TEST_F(DatabaseTest, CredentialsThatCannotBeReadAreAWarning) {
  h.fake.api.On("GET", kCredentials, {503, R"({"detail":"vault sealed"})"});
  const tf::Value config = Config(10);
  h.fake.api.On("POST", kDatabases, {201, DatabaseJSON(10, 1).dump()});
  h.fake.api.On("GET", kMain, {200, DatabaseJSON(10, 1).dump()});
  Step made = h.Create(kType, config);
  EXPECT_FALSE(made.diags.HasError());
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Database credentials unavailable"));
  EXPECT_EQ(made.diags[0].detail,
            "Read the instance, but its credentials could not be read: vault sealed (HTTP 503)");
  EXPECT_EQ(Attr(made.value, "id"), Str("postgres/main"));
  EXPECT_TRUE(Attr(made.value, "credentials").IsNull());

  // Refresh and update warn alike and still write their state; once readable, the credentials
  // come back.
  Step read = h.Read(kType, made.value);
  EXPECT_THAT(Summaries(read.diags), ElementsAre("Database credentials unavailable"));
  EXPECT_EQ(Attr(read.value, "status"), Str("provisioning"));
  h.fake.api.On("PATCH", kMain, {200, DatabaseJSON(20, 1).dump()});
  h.fake.api.On("GET", kMain, {200, DatabaseJSON(20, 1).dump()});
  Step plan = h.Plan(kType, read.value, Config(20));
  Step updated = h.Apply(kType, read.value, plan.value, Config(20));
  EXPECT_THAT(Summaries(updated.diags), ElementsAre("Database credentials unavailable"));
  EXPECT_EQ(Attr(updated.value, "size_gb"), Num(20));
  h.fake.api.On("GET", kCredentials, {200, kCredentialsAnswer});
  Step healed = h.Read(kType, updated.value);
  EXPECT_TRUE(healed.diags.Empty()) << healed.diags.String();
  EXPECT_EQ(*Attr(healed.value, "credentials").Attribute("username"), Str("app"));
}

TEST_F(DatabaseTest, ImportTakesEngineSlashName) {
  struct Case {
    const char* id;
    const char* engine;
    const char* name;
  } ok[] = {{"postgres/main", "postgres", "main"}, {"kafka/a/b", "kafka", "a/b"}};
  for (const Case& c : ok) {
    SCOPED_TRACE(c.id);
    Step imported = h.Import(kType, c.id);
    ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
    EXPECT_EQ(Attr(imported.value, "id"), Str(c.id));
    EXPECT_EQ(Attr(imported.value, "engine"), Str(c.engine));
    EXPECT_EQ(Attr(imported.value, "name"), Str(c.name));
  }
  for (const char* id : {"", "postgres", "/main", "postgres/", "a\"b"}) {
    SCOPED_TRACE(id);
    Step bad = h.Import(kType, id);
    EXPECT_THAT(Summaries(bad.diags), ElementsAre("Invalid import id"));
    EXPECT_EQ(bad.diags[0].detail, "ze5_database import wants <engine>/<name>, got " + Quote(id));
  }
  EXPECT_EQ(h.Import(kType, "a\"b").diags[0].detail, R"(ze5_database import wants <engine>/<name>, got "a\"b")");

  // The read after the import fills the rest, platform's backup and version included, and a
  // configuration that leaves them out has nothing to change.
  h.fake.api.On("GET", kMain, {200, DatabaseJSON(10, 2, "16", kBackupOn).dump()});
  Step read = h.Read(kType, h.Import(kType, "postgres/main").value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "size_gb"), Num(10));
  EXPECT_EQ(Attr(read.value, "replicas"), Num(2));
  EXPECT_EQ(Attr(read.value, "version"), Str("16"));
  EXPECT_EQ(Attr(read.value, "backup"), BackupState(kBackupOn));
  EXPECT_EQ(*Attr(read.value, "credentials").Attribute("database"), Str("main"));
  const tf::Value config = Config(10, 2, nullptr, Backup({{"enabled", tf::Value::Bool(true)}}));
  EXPECT_EQ(h.Plan(kType, read.value, config).value, read.value);

  // Engine and name are one path segment each, whatever they hold.
  const std::string odd = kDatabases + "/kafka/a%2Fb%3Fc";
  Json oddAnswer = DatabaseJSON(10, 1);
  oddAnswer["engine"] = "kafka";
  oddAnswer["name"] = "a/b?c";
  h.fake.api.On("GET", odd, {200, oddAnswer.dump()});
  h.fake.api.On("GET", odd + "/credentials", {200, kCredentialsAnswer});
  Step escaped = h.Read(kType, h.Import(kType, "kafka/a/b?c").value);
  EXPECT_TRUE(escaped.diags.Empty()) << escaped.diags.String();
  EXPECT_EQ(Attr(escaped.value, "name"), Str("a/b?c"));
  EXPECT_EQ(h.fake.api.Requests("GET", odd).size(), 1u);
}

TEST_F(DatabaseTest, ReadAndDeleteOfAnInstanceGone) {
  const tf::Value state = Made(Config(10), DatabaseJSON(10, 1));
  h.fake.api.On("GET", kMain, {500, R"({"detail":"boom"})"});
  EXPECT_THAT(Summaries(h.Read(kType, state).diags), ElementsAre("Error reading database"));
  h.fake.api.On("GET", kMain, {404, R"({"detail":"no such database"})"});
  Step gone = h.Read(kType, state);
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());

  h.fake.api.On("DELETE", kMain, {404, R"({"detail":"no such database"})"});
  EXPECT_TRUE(h.Destroy(kType, state).diags.Empty());
  h.fake.api.On("DELETE", kMain, {409, R"({"detail":"database is busy"})"});
  Step busy = h.Destroy(kType, state);
  EXPECT_THAT(Summaries(busy.diags), ElementsAre("Error deleting database"));
  EXPECT_EQ(busy.diags[0].detail, "database is busy (HTTP 409)");
  EXPECT_EQ(h.fake.api.Requests("DELETE", kMain).size(), 2u);
}

}  // namespace
}  // namespace ze5::provider::testing
