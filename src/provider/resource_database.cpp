// ze5_database: a managed database instance (postgres or kafka), known to the platform by its
// engine and name. Size and replica count change in place through a resize; everything else
// that is configurable replaces the instance, so a plan must never see a change in it that the
// user did not make. The connection credentials are fetched on every create, read and update
// into a sensitive object.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "client/typed.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/documented_forms.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// The attribute types of the two nested objects, wherever one is built or set to null. Built
// during start-up, before any request, and only read afterwards.
const tf::Type databaseCredentialsAttrTypes = tf::Type::Object({
    {"username", tf::Type::String()},
    {"password", tf::Type::String()},
    {"host", tf::Type::String()},
    {"port", tf::Type::Number()},
    {"database", tf::Type::String()},
    {"uri", tf::Type::String()},
});
const tf::Type databaseBackupAttrTypes = tf::Type::Object({
    {"enabled", tf::Type::Bool()},
    {"retention_days", tf::Type::Number()},
    {"schedule", tf::Type::String()},
    {"last_successful_at", tf::Type::String()},
    {"oldest_pitr_point", tf::Type::String()},
});

struct databaseBackupModel {
  tf::Bool enabled;
  tf::Int64 retention_days;
  tf::String schedule, last_successful_at, oldest_pitr_point;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("enabled", &databaseBackupModel::enabled),
                      tf::Field("retention_days", &databaseBackupModel::retention_days),
                      tf::Field("schedule", &databaseBackupModel::schedule),
                      tf::Field("last_successful_at", &databaseBackupModel::last_successful_at),
                      tf::Field("oldest_pitr_point", &databaseBackupModel::oldest_pitr_point));
  }
};

struct databaseCredentialsModel {
  std::string username, password, host;
  std::int64_t port = 0;
  std::string database, uri;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("username", &databaseCredentialsModel::username),
                      tf::Field("password", &databaseCredentialsModel::password),
                      tf::Field("host", &databaseCredentialsModel::host),
                      tf::Field("port", &databaseCredentialsModel::port),
                      tf::Field("database", &databaseCredentialsModel::database),
                      tf::Field("uri", &databaseCredentialsModel::uri));
  }
};

struct databaseModel {
  tf::String id, engine, name;
  tf::Int64 size_gb;
  tf::String version;
  tf::Int64 replicas;
  tf::String status, endpoint;
  tf::Bool ready;
  tf::Value backup;       // object of databaseBackupAttrTypes, or null
  tf::Value credentials;  // object of databaseCredentialsAttrTypes, or null
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &databaseModel::id), tf::Field("engine", &databaseModel::engine),
                      tf::Field("name", &databaseModel::name), tf::Field("size_gb", &databaseModel::size_gb),
                      tf::Field("version", &databaseModel::version), tf::Field("replicas", &databaseModel::replicas),
                      tf::Field("status", &databaseModel::status), tf::Field("endpoint", &databaseModel::endpoint),
                      tf::Field("ready", &databaseModel::ready), tf::Field("backup", &databaseModel::backup),
                      tf::Field("credentials", &databaseModel::credentials));
  }
};

const tf::Path kBackupPath = tf::Path::Root("backup");

// The backup object's fields; an absent (null or unknown) object reads as all null.
databaseBackupModel backupFields(const tf::Value& backup) {
  databaseBackupModel b;
  if (!backup.IsKnown()) return b;
  tf::Diagnostics ignored;  // the value has the schema's type: nothing to report
  tf::ReadValue(backup, b, kBackupPath, ignored);
  return b;
}

tf::Value backupObject(const databaseBackupModel& b) {
  tf::Diagnostics ignored;
  return tf::WriteValue(b, databaseBackupAttrTypes, kBackupPath, ignored);
}

// The backup settings to send at create: none unless the plan enables backup.
std::optional<client::DatabaseBackup> databasePlanBackup(const databaseModel& m) {
  const databaseBackupModel b = backupFields(m.backup);
  if (!b.enabled.IsKnown() || !b.enabled.Get()) return std::nullopt;
  client::DatabaseBackup out;
  out.Enabled = true;
  out.RetentionDays = b.retention_days.Get();
  out.Schedule = b.schedule.Get();
  return out;
}

// The platform's backup as the state holds it.
databaseBackupModel reportedBackup(const client::DatabaseBackup& p) {
  databaseBackupModel b;
  b.enabled = tf::Bool(true);
  b.retention_days = tf::Int64(p.RetentionDays);
  b.schedule = tf::String(p.Schedule);
  b.last_successful_at = tf::String(p.LastSuccessful);
  b.oldest_pitr_point = tf::String(p.OldestPitr);
  return b;
}

bool reportsBackup(const client::Database& db) { return db.Backup && db.Backup->Enabled; }

// Copies the platform record into the model; `backup`, `id`, `engine`, `name` and
// `credentials` are left to the caller.
void applyDatabase(databaseModel& m, const client::Database& db) {
  m.status = tf::String(db.Status);
  m.endpoint = tf::String(db.Endpoint);
  m.ready = tf::Bool(db.Ready);
  if ((!m.version.IsKnown() || m.version.Get().empty()) && !db.Version.empty()) m.version = tf::String(db.Version);
  // A version nobody configured and the platform does not report is absent, not "(known after
  // apply)" forever.
  if (m.version.IsUnknown()) m.version = tf::String::Null();
  if (db.SizeGB > 0) m.size_gb = tf::Int64(db.SizeGB);
  m.replicas = tf::Int64(db.Replicas > 0 ? db.Replicas : 1);
}

// `backup` after a create or an update. The host holds the result to the plan: a planned
// object stays an object (also one with `enabled` false, for which the platform reports
// nothing), a planned null stays null, and every planned value stays as it is. What the plan
// left unknown takes the platform's figures, or null when it reports no backup.
void settleBackup(databaseModel& m, const client::Database& db) {
  if (!m.backup.IsKnown()) {
    m.backup = tf::Value::Null(databaseBackupAttrTypes);
    return;
  }
  databaseBackupModel b = backupFields(m.backup);
  const databaseBackupModel got = reportsBackup(db) ? reportedBackup(*db.Backup) : databaseBackupModel{};
  auto fill = [](auto& planned, const auto& reported) {
    if (planned.IsUnknown()) planned = reported;
  };
  fill(b.enabled, got.enabled);
  fill(b.retention_days, got.retention_days);
  fill(b.schedule, got.schedule);
  fill(b.last_successful_at, got.last_successful_at);
  fill(b.oldest_pitr_point, got.oldest_pitr_point);
  m.backup = backupObject(b);
}

// `backup` on a refresh: the platform's backup when it reports one enabled; a disabled backup
// as configured stays (the platform has nothing to say about it); otherwise none.
void refreshBackup(databaseModel& m, const client::Database& db) {
  if (reportsBackup(db)) {
    m.backup = backupObject(reportedBackup(*db.Backup));
    return;
  }
  const databaseBackupModel b = backupFields(m.backup);
  if (!(b.enabled.IsKnown() && !b.enabled.Get())) m.backup = tf::Value::Null(databaseBackupAttrTypes);
}

// The white space a schedule may hold around and between its fields (blank, tab, line feed,
// carriage return, vertical tab, form feed), as the platform and earlier versions took it.
constexpr const char* kCronSpace = " \t\n\r\v\f";

// A cron schedule in one spelling: white space around and between the fields as one blank, and
// the macros as the five fields they stand for.
std::string cronForm(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = text.find_first_not_of(kCronSpace, i);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(kCronSpace, start), text.size());
    out += (out.empty() ? "" : " ") + std::string(text.substr(start, end - start));
    i = end;
  }
  static const std::pair<const char*, const char*> macros[] = {
      {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"}, {"@weekly", "0 0 * * 0"},
      {"@daily", "0 0 * * *"},  {"@midnight", "0 0 * * *"}, {"@hourly", "0 * * * *"}};
  for (const auto& [macro, fields] : macros)
    if (EqualFold(out, macro)) return fields;
  return out;
}

// A schedule the state holds stays when the configuration writes the same schedule otherwise:
// a respelling would otherwise replace the instance, which loses its data.
std::shared_ptr<const tf::PlanModifier> sameSchedule() {
  static const auto m = tf::KeepStateWhenSame(
      "The same cron schedule written otherwise is no change.", [](const tf::Value& plan, const tf::Value& state) {
        return plan.type().kind() == tf::Kind::String && cronForm(plan.AsString()) == cronForm(state.AsString());
      });
  return m;
}

// A computed value inside `backup` is planned unknown whenever anything about the database
// changes, and `backup` forces replacement: without this, a resize would plan to destroy the
// instance. Every nested value the plan leaves unknown, and the configuration does not still
// have to supply, takes the prior state's value (null included). Runs before the replacement
// test below.
class KeepBackupFigures final : public tf::PlanModifier {
 public:
  std::string Description() const override {
    return "The backup's reported figures stay as in state until the backup itself changes.";
  }
  void Modify(const tf::PlanModifyRequest& req, tf::PlanModifyResponse& resp) const override {
    if (!req.prior_exists || !resp.plan.IsKnown() || !req.state.IsKnown()) return;
    const auto& attrs = resp.plan.type().Attributes();
    std::vector<tf::Value> elems = resp.plan.Elements();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      if (!elems[i].IsUnknown()) continue;
      const tf::Value* cfg = req.config.IsKnown() ? req.config.Attribute(attrs[i].first) : nullptr;
      if (cfg && cfg->IsUnknown()) continue;
      if (const tf::Value* prior = req.state.Attribute(attrs[i].first)) elems[i] = *prior;
    }
    resp.plan = resp.plan.WithElements(std::move(elems));
  }
};

// `backup` replaces the instance when it changes, except between its two forms of "no
// backup": none at all (what a refresh finds on an instance without backup, after an import
// say) and one with `enabled` false. The platform holds the same for both, so switching
// between them is an update that only records it, not the loss of the instance's data.
class ReplaceOnBackupChange final : public tf::PlanModifier {
 public:
  std::string Description() const override {
    return "If the backup changes, Terraform will destroy and recreate the resource.";
  }
  void Modify(const tf::PlanModifyRequest& req, tf::PlanModifyResponse& resp) const override {
    if (req.creating || req.destroying || resp.plan == req.state) return;
    if (isNoBackup(resp.plan) && isNoBackup(req.state)) return;
    resp.requires_replace = true;
  }
  bool ForcesReplacement() const override { return true; }

 private:
  static bool isNoBackup(const tf::Value& backup) {
    if (backup.IsNull()) return true;
    const databaseBackupModel b = backupFields(backup);
    return b.enabled.IsKnown() && !b.enabled.Get();
  }
};

class databaseResource final : public ModelResource<databaseModel> {
 public:
  databaseResource() : ModelResource("database") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    const tf::Type num = tf::Type::Number();
    // Sensitive as a whole (below), which covers every field: marks on the fields as well would
    // give the host several paths to store, which it writes in another order at every refresh.
    auto secret = [&](const char* name, tf::Type type, const char* description) {
      return tf::Attribute{.name = name, .type = std::move(type), .computed = true, .description = description};
    };
    resp.schema.description =
        "Manages a ZE5 managed database instance (through `/v1/databases`) of the engine `postgres` or "
        "`kafka`. The platform knows an instance by its engine and name, so `id` is `<engine>/<name>`.\n\n"
        "`size_gb` and `replicas` change in place through a resize; `engine`, `name`, `version` and "
        "`backup` replace the instance, which destroys its data. The connection details are fetched "
        "on every create, refresh and update into the sensitive `credentials`, so a rotation on the "
        "platform reaches the state at the next refresh. Nothing waits for the instance to become "
        "ready: `status` and `ready` show what the platform reported at the last refresh.\n\n"
        "Import takes `<engine>/<name>` (for example `postgres/main`).";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "`<engine>/<name>`.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "engine", .type = str, .required = true,
         .description = "The database engine: `postgres` or `kafka`; another value is refused at plan. A state "
                        "that holds the engine in other letters keeps it, and is not replaced for the letter "
                        "case. A change replaces the instance.",
         .plan_modifiers = {SameInAnyCase(), tf::RequiresReplace()},
         .validators = {tf::OneOf({"postgres", "kafka"})}},
        {.name = "name", .type = str, .required = true,
         .description = "The instance name. A change replaces the instance.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "size_gb", .type = num, .required = true,
         .description = "Storage size in GiB per replica, 1 to 2147483647. Changed in place by a resize; the "
                        "platform refuses to shrink an instance, so a smaller size is a plan warning, and the "
                        "apply refuses it before sending anything (`-replace` or `terraform taint` makes a "
                        "new instance, without the data, of that size).",
         .plan_modifiers = {NoShrink("Cannot shrink a database",
                                     "the platform resizes an instance only upward and refuses a smaller size. "
                                     "Nothing was sent; keep the size, or replace the instance (which loses its "
                                     "data) to shrink it.")},
         .validators = {tf::AtLeast(1), tf::AtMost(kInt32Max)}},
        {.name = "version", .type = str, .optional = true, .computed = true,
         .description = "The engine version; unset, the platform's default, as it reports it (null when "
                        "it reports none). `\"\"` is refused: the platform would take it as unset. "
                        "Removing it from the configuration changes nothing; a different version "
                        "replaces the instance.",
         .plan_modifiers = {tf::UseStateForUnknown(), tf::RequiresReplace()},
         .validators = {tf::NotEmpty()}},
        {.name = "replicas", .type = num, .optional = true, .computed = true,
         .description = "Number of instances, 1 to 2147483647; unset, one at create. Changed in place by a "
                        "resize.",
         .validators = {tf::AtLeast(1), tf::AtMost(kInt32Max)}},
        {.name = "status", .type = str, .computed = true,
         .description = "The platform's lifecycle status of the instance, as of the last refresh."},
        {.name = "endpoint", .type = str, .computed = true,
         .description = "The instance's service endpoint inside the platform."},
        {.name = "ready", .type = tf::Type::Bool(), .computed = true,
         .description = "Whether the platform reported the instance ready at the last refresh."},
        {.name = "backup",
         .nesting = tf::Nesting::Single,
         .attributes =
             {
                 {.name = "enabled", .type = tf::Type::Bool(), .required = true,
                  .description = "Whether continuous backup is on."},
                 {.name = "retention_days", .type = num, .optional = true, .computed = true,
                  .description = "Days that base backups are retained, 1 to 2147483647; unset, 7.",
                  .validators = {tf::AtLeast(1), tf::AtMost(kInt32Max)}},
                 {.name = "schedule", .type = str, .optional = true, .computed = true,
                  .description = "Schedule of the base backup in cron notation: five fields (six where the "
                                 "scheduler takes seconds) or a macro such as `@daily`; unset, `0 3 * * *`. "
                                 "Any white space may stand between and around the fields (blanks, tabs, line "
                                 "breaks). Another form (`\"\"` included) is refused at plan. The same "
                                 "schedule written otherwise (`0 0 * * *` for `@daily`, other white space) is "
                                 "no change.",
                  .plan_modifiers = {sameSchedule()},
                  .validators = {tf::Matches("\\s*(@[A-Za-z]+|\\S+(\\s+\\S+){4,5})\\s*",
                                             "must be a cron schedule of five fields (minute, hour, day of month, "
                                             "month, day of week), six with seconds, or a macro such as @daily")}},
                 {.name = "last_successful_at", .type = str, .computed = true,
                  .description = "Time of the last successful base backup, as of the last refresh."},
                 {.name = "oldest_pitr_point", .type = str, .computed = true,
                  .description = "Oldest point in time the backup archive can restore to, as of the "
                                 "last refresh."},
             },
         .optional = true,
         .description = "Continuous backup of the instance, decided at create: any change to it replaces "
                        "the instance, except between no `backup` and one with `enabled` false, which "
                        "mean the same to the platform. A resize never touches it.",
         .plan_modifiers = {std::make_shared<const KeepBackupFigures>(), std::make_shared<const ReplaceOnBackupChange>()}},
        {.name = "credentials",
         .nesting = tf::Nesting::Single,
         .attributes =
             {
                 secret("username", str, "User name."),
                 secret("password", str, "Password."),
                 secret("host", str, "Host to connect to."),
                 secret("port", num, "Port to connect to."),
                 secret("database", str, "Database name."),
                 secret("uri", str, "Connection URI with all of the above."),
             },
         .computed = true,
         .sensitive = true,
         .description = "Connection details of the instance, fetched again on every create, refresh and "
                        "update; null (with a warning) when the platform could not give them."},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, databaseModel& m, tf::CreateResponse& resp) override {
    auto made = client_->DatabaseCreate(ctx, m.engine.Get(), m.name.Get(), m.size_gb.Get(), m.version.Get(),
                                        m.replicas.Get(), databasePlanBackup(m));
    const tf::String id(m.engine.Get() + "/" + m.name.Get());
    if (!made) return CreateCallFailed(m, resp, "Error creating database", made.error(), TypeName(), id);
    m.id = id;
    auto got = client_->DatabaseGet(ctx, m.engine.Get(), m.name.Get());
    if (!got) {
      // The instance exists: it stays in state (the engine turns what is still unknown into
      // null), so the host marks it tainted instead of losing track of it.
      AddCallError(resp.diags, "Error reading the created database", got.error());
      m.credentials = tf::Value::Null(databaseCredentialsAttrTypes);
      if (m.version.IsUnknown()) m.version = tf::String::Null();
      return resp.state.Set(m, resp.diags);
    }
    applyDatabase(m, *got);
    settleBackup(m, *got);
    readCredentials(ctx, m, resp.diags);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, databaseModel& m, tf::ReadResponse& resp) override {
    auto got = client_->DatabaseGet(ctx, m.engine.Get(), m.name.Get());
    if (!ReadFound(got, resp, "Error reading database")) return;
    applyDatabase(m, *got);
    refreshBackup(m, *got);
    readCredentials(ctx, m, resp.diags);
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, databaseModel& m, databaseModel& prior,
                tf::UpdateResponse& resp) override {
    const std::int64_t size = m.size_gb.Get() != prior.size_gb.Get() ? m.size_gb.Get() : 0;
    const std::int64_t replicas = m.replicas.Get() != prior.replicas.Get() ? m.replicas.Get() : 0;
    if (size > 0 || replicas > 0) {
      auto resized = client_->DatabaseResize(ctx, m.engine.Get(), m.name.Get(), size, replicas);
      if (!resized) return AddCallError(resp.diags, "Error resizing database", resized.error());
    }
    auto got = client_->DatabaseGet(ctx, m.engine.Get(), m.name.Get());
    if (!got) return AddCallError(resp.diags, "Error reading the resized database", got.error());
    m.id = tf::String(m.engine.Get() + "/" + m.name.Get());
    applyDatabase(m, *got);
    settleBackup(m, *got);
    readCredentials(ctx, m, resp.diags);
    resp.state.Set(m, resp.diags);
  }

  void OnDelete(const Context& ctx, databaseModel& m, tf::DeleteResponse& resp) override {
    DeleteGone(client_->DatabaseDelete(ctx, m.engine.Get(), m.name.Get()), resp.diags, "Error deleting database");
  }

  // "<engine>/<name>", cut at the first "/": the name may hold further ones.
  void ImportState(const Context&, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    auto parts = CutImportID(req.id);
    if (!parts) {
      return resp.diags.AddError("Invalid import id",
                                 "ze5_database import wants <engine>/<name>, got " + Quote(req.id));
    }
    resp.state.SetAttribute(tf::Path::Root("engine"), tf::String(parts->first), resp.diags);
    resp.state.SetAttribute(tf::Path::Root("name"), tf::String(parts->second), resp.diags);
    resp.state.SetAttribute(tf::Path::Root("id"), tf::String(req.id), resp.diags);
  }

 private:
  // A failure here is only a warning: the instance was read, and its state is still written.
  void readCredentials(const Context& ctx, databaseModel& m, tf::Diagnostics& diags) const {
    auto got = client_->DatabaseCredentialsGet(ctx, m.engine.Get(), m.name.Get());
    if (!got) {
      diags.AddWarning("Database credentials unavailable",
                       "Read the instance, but its credentials could not be read: " + got.error().text());
      m.credentials = tf::Value::Null(databaseCredentialsAttrTypes);
      return;
    }
    const databaseCredentialsModel c{got->Username, got->Password, got->Host, got->Port, got->Database, got->URI};
    m.credentials = tf::WriteValue(c, databaseCredentialsAttrTypes, tf::Path::Root("credentials"), diags);
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewDatabaseResource() { return std::make_unique<databaseResource>(); }

}  // namespace ze5::provider
