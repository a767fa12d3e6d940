// ze5_dns_zone and ze5_dns_record: a DNS zone of the project and the record sets inside it.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/dns.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/documented_forms.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// ze5_dns_zone: the platform cannot change a zone. Its settings are taken at creation, and an
// update only reads the zone back, failing when the plan wants what the zone does not hold.

struct dnsZoneModel {
  tf::String id, name, email, description;
  tf::Int64 ttl;
  tf::String status;
  tf::Int64 serial;
  tf::String created_at;
  static constexpr auto Fields() {
    using M = dnsZoneModel;
    return tf::Fields(tf::Field("id", &M::id), tf::Field("name", &M::name), tf::Field("email", &M::email),
                      tf::Field("description", &M::description), tf::Field("ttl", &M::ttl),
                      tf::Field("status", &M::status), tf::Field("serial", &M::serial),
                      tf::Field("created_at", &M::created_at));
  }
};

// The zone's settings are fixed for its life: the platform takes name, email, ttl and
// description at creation and cannot change them. Once state holds a setting it keeps the form
// it was written in (the platform may add or drop a name's trailing dot, fill in its own email
// or ttl for one that was not sent, or drop a description), so that a refresh never plans a
// change the platform cannot make. What state does not hold yet (an import, a computed value
// the plan did not know) comes from the platform.
void applyDNSZone(dnsZoneModel& m, const client::DNSZone& z) {
  KeepIdentity(m.id, z.ID);
  if (!m.name.IsKnown()) m.name = tf::String(z.Name);
  if (!m.email.IsKnown()) m.email = tf::String(z.Email);
  // A ttl of 0 or less was never sent: the zone holds the platform's, which a refresh takes
  // (a create or an update answers the planned value, as the host requires).
  if (!m.ttl.IsKnown() || m.ttl.Get() <= 0) m.ttl = tf::Int64(z.TTL);
  m.status = tf::String(z.Status);
  m.serial = tf::Int64(z.Serial);
  m.created_at = tf::String(z.CreatedAt);
  if (m.description.IsNull()) m.description = OptionalText(m.description, z.Description);
}

// The settings as the create request carries them: an empty email or description and a ttl
// of 0 or less are left out, so two values with the same form here ask the same of the zone.
struct zoneSettings {
  std::string email, description;
  std::int64_t ttl;
  bool operator==(const zoneSettings&) const = default;
};
zoneSettings sentForm(const dnsZoneModel& m) {
  return {m.email.Get(), m.description.Get(), m.ttl.Get() > 0 ? m.ttl.Get() : 0};
}

// A configured ttl of 0 or less asks for the platform's ttl, so on an existing zone it is the
// ttl the zone holds: no change. (On create the host holds the result to the configured value;
// the next refresh takes the platform's.)
class PlatformTTLWhenNotPositive final : public tf::PlanModifier {
 public:
  std::string Description() const override { return "A ttl of 0 or less is the platform's ttl."; }
  bool KeepsPrior() const override { return true; }
  void Modify(const tf::PlanModifyRequest& req, tf::PlanModifyResponse& resp) const override {
    if (req.destroying || !req.prior_exists || !req.state.IsKnown()) return;
    if (req.config.IsKnown() && req.config.AsNumber() <= 0) resp.plan = req.state;
  }
};

std::string zoneText(const tf::Value& v) { return v.IsKnown() ? v.AsString() : ""; }

// The platform cannot change a zone: a setting that differs from what the zone was created with
// is refused by the apply, before anything is sent, instead of an update reported as done (and
// planned again). The plan only warns: it also runs before a destroy and a forced replacement,
// which must go on. Compared as the create request carries them: an empty text is none.
std::shared_ptr<const tf::PlanModifier> unchangeable(const char* name) {
  return tf::RefuseChange(
      "Cannot change a DNS zone", [name = std::string(name)](const tf::Value& state, const tf::Value& plan) {
        const bool number = plan.type().kind() == tf::Kind::Number;
        const std::string held = number ? std::to_string(state.AsNumber()) : Quote(zoneText(state));
        const std::string want = number ? std::to_string(plan.AsNumber()) : Quote(zoneText(plan));
        if (held == want) return std::string();
        return "The platform takes a zone's email, ttl and description at creation and cannot change them "
               "afterwards (" + name + ": " + held + " in the zone, " + want + " configured). Nothing was sent and "
               "the state is unchanged. "
               "Set it back to the zone's value, or replace the zone with terraform apply -replace=<address of "
               "this ze5_dns_zone> (for example -replace=ze5_dns_zone.main); replacing a zone deletes the "
               "records it holds.";
      });
}

// The zone the platform holds under `name` (its names are unique, whatever the letter case and
// trailing dot), read by its id; none when no zone, or more than one, answers to it.
Result<std::optional<client::DNSZone>> zoneNamed(const Context& ctx, const client::Client& c, const std::string& name) {
  auto zones = c.DNSZoneList(ctx);
  if (!zones) return Fail(zones.error());
  const client::DNSZone* found = nullptr;
  for (const client::DNSZone& z : *zones) {
    if (!client::SameDNSName(z.Name, name)) continue;
    if (found) return std::optional<client::DNSZone>();
    found = &z;
  }
  if (!found || found->ID.empty()) return std::optional<client::DNSZone>();
  return c.DNSZoneGet(ctx, found->ID);
}

class dnsZoneResource final : public ModelResource<dnsZoneModel> {
 public:
  dnsZoneResource() : ModelResource("dns_zone") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String(), num = tf::Type::Number();
    resp.schema.description =
        "Manages a DNS zone of the project (`POST/GET/DELETE /v1/dns/zones`). The platform cannot "
        "change a zone: its email, description and ttl are taken at creation; a later change of one "
        "is a plan warning, and the apply refuses it with \"Cannot change a DNS zone\" before sending "
        "anything (`-replace` or `terraform taint` makes a new zone with it). A new `name` replaces the "
        "zone; deleting the zone deletes its records.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The platform's zone id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = str, .required = true,
         .description = "The zone name, with or without a trailing dot, kept as written. Changing it replaces "
                        "the zone.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "email", .type = str, .optional = true, .computed = true,
         .description = "The zone's SOA contact; the platform supplies its own when unset. Taken at creation "
                        "only: the apply refuses a change (the plan warns).",
         .plan_modifiers = {tf::UseStateForUnknown(), unchangeable("email")}},
        {.name = "description", .type = str, .optional = true,
         .description = "Free text. Taken at creation only: the apply refuses a change (the plan warns).",
         .plan_modifiers = {unchangeable("description")}},
        {.name = "ttl", .type = num, .optional = true, .computed = true,
         .description = "Default time to live of the zone's records, in seconds, at most 2147483647; unset or "
                        "0 or less, the platform's default, which the state holds from the first refresh on "
                        "(a configured 0 or less is then no change). Taken at creation only: the apply refuses "
                        "a change (the plan warns).",
         .plan_modifiers = {std::make_shared<const PlatformTTLWhenNotPositive>(), unchangeable("ttl")},
         .validators = {tf::AtMost(kInt32Max)}},
        {.name = "status", .type = str, .computed = true,
         .description = "The zone's status as the platform reports it (such as `ACTIVE` or `PENDING`)."},
        {.name = "serial", .type = num, .computed = true,
         .description = "The zone's SOA serial; it changes with every record edit (informational)."},
        {.name = "created_at", .type = str, .computed = true,
         .description = "Creation time as the platform reports it.", .plan_modifiers = {tf::UseStateForUnknown()}},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, dnsZoneModel& m, tf::CreateResponse& resp) override {
    const std::string name = m.name.Get();
    auto made = FoundByKey(client_->DNSZoneCreate(ctx, name, m.email.Get(), m.description.Get(), m.ttl.Get()),
                           "DNS zone created; its answer could not be read", "DNS zone " + Quote(name),
                           [&] { return zoneNamed(ctx, *client_, name); }, resp.diags);
    if (!made)
      return CreateAnswerLost(resp.diags, "Error creating DNS zone", made.error(), TypeName(),
                              "DNS zone " + Quote(m.name.Get()),
                              "the ze5_dns_zone lookup by name shows it, GET /v1/dns/zones lists the zones");
    const tf::String planned_description = m.description;
    const tf::Int64 planned_ttl = m.ttl;
    applyDNSZone(m, *made);
    m.description = planned_description;  // the host wants the planned values back
    if (planned_ttl.IsKnown()) m.ttl = planned_ttl;
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, dnsZoneModel& m, tf::ReadResponse& resp) override {
    if (readInto(ctx, m, resp.state, resp.diags)) resp.state.Set(m, resp.diags);
  }

  // Nothing is sent: the zone is read back under the plan's id. The platform cannot change a
  // zone, so a plan that asks another email, ttl or description of it than it was created with
  // fails instead of being reported as done; the state stays as it was. A plan that only writes
  // the same request differently (ttl 0 for -1, an empty email for none) is no change.
  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, dnsZoneModel& m, dnsZoneModel& prior,
                tf::UpdateResponse& resp) override {
    const dnsZoneModel plan = m;
    auto got = client_->DNSZoneGet(ctx, m.id.Get());
    if (!got) return AddCallError(resp.diags, "Error reading DNS zone", got.error());
    // Gone between plan and apply: an update cannot remove the state, so it fails naming what is
    // missing, the state stays as it was, and the next refresh removes the zone.
    if (!*got) {
      return resp.diags.AddError("DNS zone not found",
                                 "The DNS zone " + Quote(prior.name.Get()) + " (" + prior.id.Get() +
                                     ") is no longer on the platform; it may have been deleted outside "
                                     "Terraform. The state is left as it was; the next refresh removes the zone "
                                     "from it, and the next plan creates it again.");
    }
    applyDNSZone(m, **got);
    if (plan.ttl.IsKnown()) m.ttl = plan.ttl;  // the host holds the result to the planned ttl
    const zoneSettings want = sentForm(plan), held = sentForm(prior);
    std::string unchangeable;
    auto differs = [&unchangeable](const char* name, bool differ) {
      if (differ) unchangeable += std::string(unchangeable.empty() ? "" : ", ") + name;
    };
    // An unknown email or ttl is one the configuration leaves to the platform: no change asked.
    differs("email", !plan.email.IsUnknown() && want.email != held.email);
    differs("ttl", !plan.ttl.IsUnknown() && want.ttl != held.ttl);
    differs("description", want.description != held.description);
    if (!unchangeable.empty()) {
      return resp.diags.AddError(
          "Cannot change a DNS zone",
          "The platform takes a zone's email, ttl and description at creation and cannot change them "
          "afterwards (changed here: " + unchangeable + "). Nothing was sent and the state is unchanged. "
          "Set them back to the zone's values, or replace the zone with "
          "terraform apply -replace=<address of this ze5_dns_zone> (for example "
          "-replace=ze5_dns_zone.main); replacing a zone deletes the records it holds.");
    }
    resp.state.Set(m, resp.diags);
  }

  void OnDelete(const Context& ctx, dnsZoneModel& m, tf::DeleteResponse& resp) override {
    DeleteGone(client_->DNSZoneDelete(ctx, m.id.Get()), resp.diags, "Error deleting DNS zone");
  }

 private:
  // The zone under m's id copied into m; false when there is nothing to write (an error, or the
  // zone is gone and has left the state).
  bool readInto(const Context& ctx, dnsZoneModel& m, tf::State& state, tf::Diagnostics& diags) const {
    auto got = client_->DNSZoneGet(ctx, m.id.Get());
    if (!got) {
      AddCallError(diags, "Error reading DNS zone", got.error());
      return false;
    }
    if (!*got) {
      state.RemoveResource();
      return false;
    }
    applyDNSZone(m, **got);
    return true;
  }
};


// ze5_dns_record: one record set (every value of one name and type) of a zone. Its values, ttl
// and description change in place with a partial update; its zone, name and type are fixed.

struct dnsRecordModel {
  tf::String id, zone_id, name, type;
  std::vector<tf::String> records;
  tf::Int64 ttl;
  tf::String description, status;
  static constexpr auto Fields() {
    using M = dnsRecordModel;
    return tf::Fields(tf::Field("id", &M::id), tf::Field("zone_id", &M::zone_id), tf::Field("name", &M::name),
                      tf::Field("type", &M::type), tf::Field("records", &M::records), tf::Field("ttl", &M::ttl),
                      tf::Field("description", &M::description), tf::Field("status", &M::status));
  }
};

std::vector<std::string> dnsRecordValues(const dnsRecordModel& m) {
  std::vector<std::string> out;
  out.reserve(m.records.size());
  for (const tf::String& r : m.records) out.push_back(r.Get());
  return out;
}

// The same values in another order: a record set has no order, and the platform's own would
// plan a change on every refresh.
bool sameValues(const std::vector<tf::String>& model, const std::vector<std::string>& platform) {
  std::vector<std::string> a;
  for (const tf::String& r : model) {
    if (!r.IsKnown()) return false;
    a.push_back(r.Get());
  }
  std::vector<std::string> b = platform;
  std::ranges::sort(a);
  std::ranges::sort(b);
  return a == b;
}

// Zone, name and type are fixed for the record set's life: once state holds them they keep
// the form they were written in (the platform qualifies a short name and may fold the type's
// case, and a changed form would plan a replacement). Only an import learns the platform's.
void applyDNSRecord(dnsRecordModel& m, const client::DNSRecord& r) {
  KeepIdentity(m.id, r.ID);
  if (!m.zone_id.IsKnown()) m.zone_id = tf::String(r.ZoneID);
  if (!m.name.IsKnown()) m.name = tf::String(r.Name);
  if (!m.type.IsKnown()) m.type = tf::String(r.Type);
  if (!sameValues(m.records, r.Records)) {
    m.records.clear();
    for (const std::string& v : r.Records) m.records.emplace_back(v);
  }
  m.ttl = tf::Int64(r.TTL);
  m.status = tf::String(r.Status);
  m.description = OptionalText(m.description, r.Description);
}

// As for the zone: the host refuses a result that differs from what the plan knew, so the
// planned values stand and the next refresh shows what the platform holds.
void keepPlanned(dnsRecordModel& m, const dnsRecordModel& plan) {
  m.records = plan.records;
  if (!plan.ttl.IsUnknown()) m.ttl = plan.ttl;
  m.description = plan.description;
}

// The partial update a plan asks for. A value the plan removes while the state holds one is
// sent empty, so that the platform clears it too: left out, the platform would keep the old
// value while the state said it was gone, and the next plan would remove it again.
client::DNSRecordChange dnsRecordChange(const dnsRecordModel& plan, const dnsRecordModel& prior) {
  client::DNSRecordChange c;
  if (!plan.records.empty() || !prior.records.empty()) c.Records = dnsRecordValues(plan);
  c.TTL = plan.ttl.Get();
  const std::string& want = plan.description.Get();
  if (!want.empty() || !prior.description.Get().empty()) c.Description = want;
  return c;
}

// A record set's name as the platform keeps it unique within its zone: fully qualified, in lower
// case, without the trailing dot. A short name is qualified against the zone, "@" is the apex, and
// a name with a trailing dot is already absolute.
std::string recordKey(std::string_view name, std::string_view zone) {
  const std::string z = client::DNSNameKey(zone);
  if (name.ends_with('.')) return client::DNSNameKey(name);
  const std::string n = client::DNSNameKey(name);
  if (n.empty() || n == "@") return z;
  if (n == z || n.ends_with("." + z)) return n;
  return n + "." + z;
}

// The record set of `zone` that has the name and type of `m` (the platform keeps that pair unique
// in a zone), read by its id; none when no record set, or more than one, has them.
Result<std::optional<client::DNSRecord>> recordSetOf(const Context& ctx, const client::Client& c,
                                                     const dnsRecordModel& m) {
  const std::string& zone = m.zone_id.Get();
  auto z = c.DNSZoneGet(ctx, zone);
  if (!z) return Fail(z.error());
  if (!*z) return std::optional<client::DNSRecord>();
  auto sets = c.DNSRecordList(ctx, zone);
  if (!sets) return Fail(sets.error());
  const std::string want = recordKey(m.name.Get(), (*z)->Name);
  const client::DNSRecord* found = nullptr;
  for (const client::DNSRecord& r : *sets) {
    if (!EqualFold(r.Type, m.type.Get()) || recordKey(r.Name, (*z)->Name) != want) continue;
    if (found) return std::optional<client::DNSRecord>();
    found = &r;
  }
  if (!found || found->ID.empty()) return std::optional<client::DNSRecord>();
  return c.DNSRecordGet(ctx, zone, found->ID);
}

class dnsRecordResource final : public ModelResource<dnsRecordModel> {
 public:
  dnsRecordResource() : ModelResource("dns_record") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String(), num = tf::Type::Number();
    resp.schema.description =
        "Manages one record set (all values of one name and type) of a DNS zone "
        "(`/v1/dns/zones/{zone}/recordsets`). `records`, `ttl` and `description` change in place; a new "
        "`zone_id`, `name` or `type` replaces the record set.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The platform's record-set id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "zone_id", .type = str, .required = true,
         .description = "Id of the zone the record lives in (`ze5_dns_zone.<name>.id`). Changing it replaces "
                        "the record set.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "name", .type = str, .required = true,
         .description = "Record name, short (qualified against the zone) or fully qualified; `@` names the "
                        "zone apex. Kept as written. Changing it replaces the record set.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "type", .type = str, .required = true,
         .description = "Record type, such as `A`, `AAAA`, `CNAME`, `MX`, `TXT`, `SRV`, `NS` or `CAA`. Changing "
                        "it replaces the record set.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "records", .type = tf::Type::List(str), .required = true,
         .description = "One or more record values (updatable in place). Emptying the list asks the platform "
                        "to clear the values; a platform that refuses that fails the apply and the state "
                        "keeps the old values."},
        // The platform takes a ttl of 0 or less as none given and keeps its own: refused here, or
        // the state would hold a ttl the record set does not have.
        {.name = "ttl", .type = num, .optional = true, .computed = true,
         .description = "Time to live in seconds, 1 to 2147483647; unset, the zone's default. Removing it "
                        "leaves the platform's value.",
         .validators = {tf::AtLeast(1), tf::AtMost(kInt32Max)}},
        {.name = "description", .type = str, .optional = true,
         .description = "Free text. Removing or emptying it clears it on the platform."},
        {.name = "status", .type = str, .computed = true,
         .description = "The record set's status as the platform reports it."},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, dnsRecordModel& m, tf::CreateResponse& resp) override {
    auto made = FoundByKey(client_->DNSRecordCreate(ctx, m.zone_id.Get(), m.name.Get(), m.type.Get(),
                                                    dnsRecordValues(m), m.ttl.Get(), m.description.Get()),
                           "DNS record created; its answer could not be read",
                           "DNS record " + Quote(m.name.Get()) + " (" + m.type.Get() + ")",
                           [&] { return recordSetOf(ctx, *client_, m); }, resp.diags);
    if (!made)
      return CreateAnswerLost(
          resp.diags, "Error creating DNS record", made.error(), TypeName(),
          "DNS record " + Quote(m.name.Get()) + " (" + m.type.Get() + ") in zone " + Quote(m.zone_id.Get()),
          "GET /v1/dns/zones/" + m.zone_id.Get() + "/recordsets lists the zone's records", "<zone_id>/<record_id>");
    const dnsRecordModel plan = m;
    applyDNSRecord(m, *made);
    keepPlanned(m, plan);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, dnsRecordModel& m, tf::ReadResponse& resp) override {
    auto got = client_->DNSRecordGet(ctx, m.zone_id.Get(), m.id.Get());
    if (!ReadFound(got, resp, "Error reading DNS record")) return;
    applyDNSRecord(m, **got);
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, dnsRecordModel& m, dnsRecordModel& prior,
                tf::UpdateResponse& resp) override {
    auto got = client_->DNSRecordUpdate(ctx, m.zone_id.Get(), m.id.Get(), dnsRecordChange(m, prior));
    if (!got) return AddCallError(resp.diags, "Error updating DNS record", got.error());
    const dnsRecordModel plan = m;
    applyDNSRecord(m, *got);
    keepPlanned(m, plan);
    resp.state.Set(m, resp.diags);
  }

  void OnDelete(const Context& ctx, dnsRecordModel& m, tf::DeleteResponse& resp) override {
    DeleteGone(client_->DNSRecordDelete(ctx, m.zone_id.Get(), m.id.Get()), resp.diags, "Error deleting DNS record");
  }

  // "<zone-id>/<recordset-id>": a record set is found only through its zone's list.
  void ImportState(const Context&, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    auto parts = CutImportID(req.id);
    if (!parts)
      return resp.diags.AddError("Unexpected import id", "expected \"<zone-id>/<recordset-id>\", got " + Quote(req.id) +
                                                             " — a record cannot be located without its zone");
    resp.state.SetAttribute(tf::Path::Root("zone_id"), tf::String(parts->first), resp.diags);
    resp.state.SetAttribute(tf::Path::Root("id"), tf::String(parts->second), resp.diags);
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewDNSZoneResource() { return std::make_unique<dnsZoneResource>(); }
std::unique_ptr<tf::Resource> NewDNSRecordResource() { return std::make_unique<dnsRecordResource>(); }

}  // namespace ze5::provider
