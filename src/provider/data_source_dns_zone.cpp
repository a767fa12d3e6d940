// ze5_dns_zone (lookup): one DNS zone by id or by exact name, with the state of its delegation
// (whether the domain really points at the platform's nameservers).
#include "client/dns.h"
#include "provider/lookup_key.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// The two lists are optional so that "not known" can be told from "none": they are reset when the
// delegation check fails, while an empty DelegationMissing is a real answer.
struct dnsZoneLookupModel {
  tf::String ID, Name, Status;
  tf::Int64 TTL, Serial;
  tf::String Email;
  std::optional<std::vector<std::string>> Nameservers;
  tf::String DelegationStatus;
  std::optional<std::vector<std::string>> DelegationMissing;
  static constexpr auto Fields() {
    using M = dnsZoneLookupModel;
    return tf::Fields(tf::Field("id", &M::ID), tf::Field("name", &M::Name), tf::Field("status", &M::Status),
                      tf::Field("ttl", &M::TTL), tf::Field("serial", &M::Serial), tf::Field("email", &M::Email),
                      tf::Field("nameservers", &M::Nameservers),
                      tf::Field("delegation_status", &M::DelegationStatus),
                      tf::Field("delegation_missing", &M::DelegationMissing));
  }
};

// Zone names compare with and without their trailing dot; one dot only.
std::string_view WithoutTrailingDot(std::string_view name) {
  // "example.com." and "example.com" both give "example.com", while "example.com.." keeps one dot;
  // an empty name comes back as it is. The result is a view into the argument, so the string
  // behind it has to outlive it.
  return name.ends_with('.') ? name.substr(0, name.size() - 1) : name;
}

class dnsZoneDataSource final : public ModelDataSource<dnsZoneLookupModel> {
 public:
  dnsZoneDataSource() : ModelDataSource("dns_zone") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String(), num = tf::Type::Number();
    resp.schema.description =
        "Looks up one DNS zone by `id` or exact `name` (`GET /v1/dns/zones`) and reports whether the "
        "domain is actually delegated to the platform (`GET /v1/dns/zones/{id}/delegation`). "
        "`nameservers` tells you what to publish at your registrar and `delegation_status` whether you "
        "have: a zone full of records is inert until the domain points here.";
    // Both id and name are optional and computed: the user gives one of them and the read fills in
    // the other.
    resp.schema.attributes = {
        {.name = "id", .type = str, .optional = true, .computed = true,
         .description = "The zone id. Exactly one of `id` / `name` must be set."},
        {.name = "name", .type = str, .optional = true, .computed = true,
         .description = "The zone name, with or without its trailing dot. Exactly one of `id` / `name` must be set."},
        ComputedAttribute("status", str, "Zone status as Designate reports it."),
        ComputedAttribute("ttl", num, "The zone's default TTL in seconds."),
        ComputedAttribute("serial", num, "SOA serial — changes on every record edit."),
        ComputedAttribute("email", str, "SOA contact address."),
        ComputedAttribute("nameservers", tf::Type::List(str),
                          "The nameservers this zone is served by — what to publish at the registrar."),
        ComputedAttribute("delegation_status", str,
                          "Whether the domain is delegated to the platform: `delegated` (every one of the "
                          "platform's nameservers is live), `partial`, `elsewhere` (the domain resolves, but "
                          "not to the platform), `absent` (nothing published yet) or `unreachable` (the "
                          "delegation exists and following it fails, on the platform's side). `unknown` when "
                          "the delegation check itself failed."),
        ComputedAttribute("delegation_missing", tf::Type::List(str),
                          "Nameservers of ours the domain does NOT currently name. Empty when "
                          "`delegation_status` is `delegated`."),
    };
  }

  // Finds the zone first, by id or through the list, and then asks for its delegation. Failing to
  // find the zone ends the read with an error; failing the delegation check only costs the three
  // attributes that come from it.
  void OnRead(const Context& ctx, const tf::DataSourceReadRequest& req,
              tf::DataSourceReadResponse& resp) override {
    auto m = req.config.Get<dnsZoneLookupModel>(resp.diags);
    if (resp.diags.HasError()) return;
    auto key = ChooseLookupKey(m.ID, m.Name, "DNS zone", resp.diags);
    if (!key) return;

    client::DNSZone zone;
    // A non-empty id selects the direct lookup; otherwise the key holds a name.
    if (!key->id.empty()) {
      auto got = client_->DNSZoneGet(ctx, key->id);
      if (!got) return AddCallError(resp.diags, "Error reading DNS zone", got.error());
      // Two levels of failure: got itself is an error when the call failed, and holds an empty
      // value when the call worked but there is no such zone.
      if (!*got) return resp.diags.AddError("DNS zone not found", "No zone with id " + Quote(key->id) + ".");
      zone = std::move(**got);
    } else {
      // All zones are fetched and compared here, because the name may be written with or without
      // its dot on either side.
      auto list = client_->DNSZoneList(ctx);
      if (!list) return AddCallError(resp.diags, "Error listing DNS zones", list.error());
      // A view into key->name, valid because key lives until the end of the read.
      const std::string_view wanted = WithoutTrailingDot(key->name);
      // Pointers into list, which must stay unchanged until the chosen zone has been copied out.
      std::vector<const client::DNSZone*> matches;
      for (const client::DNSZone& z : *list)
        if (WithoutTrailingDot(z.Name) == wanted) matches.push_back(&z);
      // Zero matches and several matches both end here, and the count passed on tells the two
      // apart. Picking the first of several would make the result depend on the API's order.
      if (matches.size() != 1)
        return AddNameMatchError(resp.diags, matches.size(), "DNS zone", "zone", "zones", key->name, ".");
      // Copied, since list ends with this branch and zone is used after it.
      zone = *matches[0];
    }

    // Both branches meet here, so a lookup by id and one by name fill the state the same way, id
    // and name included.
    m.ID = tf::String(zone.ID);
    m.Name = tf::String(zone.Name);
    m.Status = tf::String(zone.Status);
    m.TTL = tf::Int64(zone.TTL);
    m.Serial = tf::Int64(zone.Serial);
    m.Email = tf::String(zone.Email);
    // The zone is still worth returning when the delegation check fails: warn and say "unknown".
    if (auto d = client_->DNSZoneDelegation(ctx, zone.ID); !d) {
      // A warning does not count as an error, so the read goes on and the zone is still stored.
      resp.diags.AddWarning("DNS delegation unavailable",
                            "Read the zone, but the delegation check failed: " + d.error().text());
      m.DelegationStatus = tf::String("unknown");
      // Reset rather than emptied: an empty delegation_missing would read as a domain that names
      // all the nameservers.
      m.Nameservers.reset();
      m.DelegationMissing.reset();
    } else {
      m.DelegationStatus = tf::String(d->Status);
      // Expected is the full set to publish at the registrar and Missing the part the domain does
      // not name yet.
      m.Nameservers = d->Expected;
      m.DelegationMissing = d->Missing;
    }
    if (resp.diags.HasError()) return;
    resp.state.Set(m, resp.diags);
  }
};

}  // namespace

std::unique_ptr<tf::DataSource> NewDNSZoneDataSource() { return std::make_unique<dnsZoneDataSource>(); }

}  // namespace ze5::provider
