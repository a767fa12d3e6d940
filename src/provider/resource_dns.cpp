// ze5_dns_zone: a DNS zone of the project. The platform cannot change a zone: its settings are
// taken at creation, and an update only reads the zone back.
#include "client/dns.h"
#include "framework/plan_modifier.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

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

// A description nobody configured stays null while the platform has none.
tf::String descriptionFrom(const tf::String& model, const std::string& platform) {
  return platform.empty() && model.IsNull() ? tf::String::Null() : tf::String(platform);
}

// The name is fixed for the zone's life: once state holds it, it keeps the form it was written
// in (the platform may add or drop the trailing dot, and a changed form would plan a
// replacement that deletes the zone's records). Only an import learns the platform's form.
void applyDNSZone(dnsZoneModel& m, const client::DNSZone& z) {
  m.id = tf::String(z.ID);
  if (m.name.IsNull() || m.name.IsUnknown()) m.name = tf::String(z.Name);
  m.email = tf::String(z.Email);
  m.ttl = tf::Int64(z.TTL);
  m.status = tf::String(z.Status);
  m.serial = tf::Int64(z.Serial);
  m.created_at = tf::String(z.CreatedAt);
  m.description = descriptionFrom(m.description, z.Description);
}

// The host refuses an apply whose result differs from a value the plan already knew; the
// platform cannot take a changed setting, so a configured one stays and the next refresh
// shows what the platform holds.
void keepPlanned(dnsZoneModel& m, const dnsZoneModel& plan) {
  if (!plan.email.IsUnknown()) m.email = plan.email;
  if (!plan.ttl.IsUnknown()) m.ttl = plan.ttl;
  m.description = plan.description;
}

class dnsZoneResource final : public ClientResource {
 public:
  dnsZoneResource() : ClientResource("dns_zone") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String(), num = tf::Type::Number();
    resp.schema.description =
        "Manages a DNS zone of the project (`POST/GET/DELETE /v1/dns/zones`). The platform cannot "
        "change a zone: its email, description and ttl are taken at creation, and changing them later "
        "only reads the zone back. A new `name` replaces the zone; deleting the zone deletes its records.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The platform's zone id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = str, .required = true,
         .description = "The zone name, with or without a trailing dot, kept as written. Changing it replaces "
                        "the zone.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "email", .type = str, .optional = true, .computed = true,
         .description = "The zone's SOA contact; the platform supplies its own when unset. Taken at creation only.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "description", .type = str, .optional = true,
         .description = "Free text. Taken at creation only."},
        {.name = "ttl", .type = num, .optional = true, .computed = true,
         .description = "Default time to live of the zone's records, in seconds; unset or 0 or less, the "
                        "platform's default. Taken at creation only."},
        {.name = "status", .type = str, .computed = true,
         .description = "The zone's status as the platform reports it (such as `ACTIVE` or `PENDING`)."},
        {.name = "serial", .type = num, .computed = true,
         .description = "The zone's SOA serial; it changes with every record edit (informational)."},
        {.name = "created_at", .type = str, .computed = true,
         .description = "Creation time as the platform reports it.", .plan_modifiers = {tf::UseStateForUnknown()}},
    };
  }

  void Create(const Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) override {
    auto m = req.plan.Get<dnsZoneModel>(resp.diags);
    if (resp.diags.HasError() || !RequireClient(client_, resp.diags)) return;
    auto made = client_->DNSZoneCreate(ctx, m.name.Get(), m.email.Get(), m.description.Get(),
                                       m.ttl.Get());
    if (!made) return AddCallError(resp.diags, "Error creating DNS zone", made.error());
    const dnsZoneModel plan = m;
    applyDNSZone(m, *made);
    keepPlanned(m, plan);
    resp.state.Set(m, resp.diags);
  }

  void Read(const Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) override {
    auto m = req.state.Get<dnsZoneModel>(resp.diags);
    if (resp.diags.HasError() || !RequireClient(client_, resp.diags)) return;
    if (readInto(ctx, m, resp.state, resp.diags)) resp.state.Set(m, resp.diags);
  }

  // Nothing is sent: the zone is read back under the plan's id.
  void Update(const Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) override {
    auto m = req.plan.Get<dnsZoneModel>(resp.diags);
    if (resp.diags.HasError() || !RequireClient(client_, resp.diags)) return;
    const dnsZoneModel plan = m;
    if (!readInto(ctx, m, resp.state, resp.diags)) return;
    keepPlanned(m, plan);
    resp.state.Set(m, resp.diags);
  }

  void Delete(const Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) override {
    auto m = req.state.Get<dnsZoneModel>(resp.diags);
    if (resp.diags.HasError() || !RequireClient(client_, resp.diags)) return;
    if (auto st = client_->DNSZoneDelete(ctx, m.id.Get()); !st && !IsNotFound(st.error()))
      AddCallError(resp.diags, "Error deleting DNS zone", st.error());
  }

  void ImportState(const Context&, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    tf::ImportStatePassthroughID(tf::Path::Root("id"), req, resp);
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

}  // namespace

std::unique_ptr<tf::Resource> NewDNSZoneResource() { return std::make_unique<dnsZoneResource>(); }

}  // namespace ze5::provider
