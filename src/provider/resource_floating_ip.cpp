// ze5_floating_ip: a floating address allocated from an external network (the pool), placed on
// a server's first port or on a port given directly. The association moves in place; a new
// pool replaces the address.
#include <string>

#include "client/openstack.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/floating_ip_pool.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct floatingIPModel {
  tf::String id, pool, server_id, address, fixed_address, port_id, network_id, status;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &floatingIPModel::id), tf::Field("pool", &floatingIPModel::pool),
                      tf::Field("server_id", &floatingIPModel::server_id),
                      tf::Field("address", &floatingIPModel::address),
                      tf::Field("fixed_address", &floatingIPModel::fixed_address),
                      tf::Field("port_id", &floatingIPModel::port_id),
                      tf::Field("network_id", &floatingIPModel::network_id),
                      tf::Field("status", &floatingIPModel::status));
  }
};

// Known and not empty: what the association rules count as given.
bool isSet(const tf::String& s) { return s.IsKnown() && !s.Get().empty(); }

// The first port of the server, where its floating address goes.
Result<std::string> serverPort(const Context& ctx, const client::Client& c, const std::string& serverID) {
  auto ports = c.PortList(ctx, {{"device_id", {serverID}}});
  if (!ports) return std::unexpected(ports.error());
  if (ports->empty()) return Fail("server " + serverID + " has no Neutron ports — attach a network first");
  return ports->front().ID;
}

// The port given together with the server (as an import reads both back, and so a configuration
// generated from it holds both) must be one of that server's: the two then say the same.
Status portOfServer(const Context& ctx, const client::Client& c, const std::string& portID, const std::string& serverID) {
  auto port = c.PortGet(ctx, portID);
  if (!port) return std::unexpected(port.error());
  if (port->DeviceID == serverID) return {};
  return Fail("port_id " + portID + " is not a port of the server " + serverID +
              (port->DeviceID.empty() ? std::string(" (it is on no device)") : " (it belongs to " + port->DeviceID + ")") +
              " — set only server_id to use the server's first port, only port_id for that port, or a port of "
              "that server");
}

// Both given, each must name something: a server with the empty port (or the other way round)
// says "no association" and "this server's port" at once. Unknown values are judged at apply.
std::string serverAndPortBothNamed(const tf::Value& config) {
  const tf::Value* server = config.Attribute("server_id");
  const tf::Value* port = config.Attribute("port_id");
  if (!server || !port || !server->IsKnown() || !port->IsKnown()) return "";
  if (!server->AsString().empty() && !port->AsString().empty()) return "";
  return "server_id and port_id set together name one port of that server, so neither may be \"\" \u2014 to "
         "remove the association, remove server_id and set port_id = \"\"";
}

// The port the address should sit on; empty for none. A port given alone needs no call.
Result<std::string> wantedPort(const Context& ctx, const client::Client& c, const floatingIPModel& m) {
  if (isSet(m.port_id)) {
    if (isSet(m.server_id))
      if (auto st = portOfServer(ctx, c, m.port_id.Get(), m.server_id.Get()); !st) return std::unexpected(st.error());
    return m.port_id.Get();
  }
  if (isSet(m.server_id)) return serverPort(ctx, c, m.server_id.Get());
  return std::string();
}

// The read-back; `id` and `server_id` stay as they are. A pool the state already knows is kept
// as written (a name stays a name, an explicit "" stays ""), since the host refuses a planned
// value that changes and a changed pool would plan a replacement; only a pool still to be
// learnt takes the platform's network id.
void applyFloatingIP(floatingIPModel& m, const client::FloatingIP& f) {
  m.address = tf::String(f.Address);
  m.status = tf::String(f.Status);
  m.network_id = tf::String(f.NetworkID);
  m.fixed_address = NullIfEmpty(f.FixedAddress);
  const bool keepEmpty = m.port_id.IsKnown() && m.port_id.Get().empty() && f.PortID.empty();
  if (!keepEmpty) m.port_id = NullIfEmpty(f.PortID);
  if (!m.pool.IsKnown()) m.pool = tf::String(f.NetworkID);
}

class floatingIPResource final : public ModelResource<floatingIPModel> {
 public:
  floatingIPResource() : ModelResource("floating_ip") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Manages an ZE5 floating IP (Neutron), through `POST/GET/PUT/DELETE "
        "/v1/openstack/network/v2.0/floatingips`.\n\n"
        "The address is allocated from the external network `pool` (by name or id; unset, the network "
        "named `public-network`, else the first external network). With `server_id` it sits on the "
        "server's first port; with `port_id` on that port (for example a load balancer's "
        "`vip_port_id`). Moving or removing the association is an update in place; a new `pool` "
        "replaces the address. Deleting the resource releases the address.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The Neutron floating IP id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        // Without the prior value while unknown, every move of the association would plan a new
        // pool and so a replacement.
        {.name = "pool", .type = str, .optional = true, .computed = true,
         .description = "External network to allocate from, by name or id, kept as written. Unset or empty: "
                        "the network named `public-network`, else the first external network; unset, the "
                        "state then holds the chosen network's id. Changing it replaces the address.",
         .plan_modifiers = {tf::UseStateForUnknown(), tf::RequiresReplace()}},
        {.name = "server_id", .type = str, .optional = true,
         .description = "Server whose first port carries the address (updatable in place). Set together with "
                        "`port_id` (as an import reads both back), that port must be one of the server's."},
        {.name = "address", .type = str, .computed = true, .description = "The allocated floating address.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "fixed_address", .type = str, .computed = true,
         .description = "The private address the floating address maps to while associated."},
        {.name = "port_id", .type = str, .optional = true, .computed = true,
         .description = "Port to put the address on directly, e.g. a load balancer's `vip_port_id` "
                        "(updatable in place; `\"\"` removes the association). With `server_id` it reads "
                        "back as the server's port. Set together with `server_id`, it must be a port of "
                        "that server.",
         .validators = {tf::ConfigRule("Invalid Attribute Combination", &serverAndPortBothNamed)}},
        // The pool's: a move to another port keeps it.
        {.name = "network_id", .type = str, .computed = true,
         .description = "The external network id the address belongs to.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "status", .type = str, .computed = true,
         .description = "The Neutron status of the address (ACTIVE, DOWN, …)."},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, floatingIPModel& m, tf::CreateResponse& resp) override {
    auto network = resolvePool(ctx, *client_, m.pool.Get());
    if (!network) return AddCallError(resp.diags, "Error resolving the floating-IP pool", network.error());
    auto made = client_->FloatingIPCreate(ctx, *network);
    if (!made)
      return CreateAnswerLost(resp.diags, "Error allocating floating IP", made.error(), TypeName(),
                              "floating IP from the pool " + Quote(m.pool.Get()),
                              "GET /v1/openstack/network/v2.0/floatingips lists the project's addresses");
    m.id = tf::String(made->ID);
    // Only the steps that would leave an address nobody asked for release it again; the
    // release's own failure would hide the reason and is not reported, but an address that
    // could not be released stays in state.
    const auto rollBack = [&](std::string summary, const Err& err) {
      if (client_->FloatingIPDelete(ctx, made->ID)) return AddCallError(resp.diags, std::move(summary), err);
      CreateFailed(m, resp, std::move(summary), err);
    };
    auto port = wantedPort(ctx, *client_, m);
    if (!port) return rollBack("Error resolving the server port", port.error());
    if (!port->empty()) {
      if (auto st = client_->FloatingIPAssociate(ctx, made->ID, *port); !st)
        return rollBack("Error associating the floating IP", st.error());
    }
    auto got = client_->FloatingIPGet(ctx, made->ID);
    if (!got) return CreateFailed(m, resp, "Error reading floating IP after create", got.error());
    applyFloatingIP(m, *got);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, floatingIPModel& m, tf::ReadResponse& resp) override {
    auto got = client_->FloatingIPGet(ctx, m.id.Get());
    if (!ReadFound(got, resp, "Error reading floating IP")) return;
    // A port given directly (a load balancer's VIP, say) belongs to no server worth naming.
    const bool portMode = m.server_id.IsNull() && isSet(m.port_id);
    if (got->PortID.empty()) {
      // No server; a configured "" says as much and stays, or every plan would put it back.
      if (isSet(m.server_id)) m.server_id = tf::String::Null();
    } else if (!portMode) {
      // A port that cannot be read says nothing about the server: keep what state holds.
      if (auto port = client_->PortGet(ctx, got->PortID); port && port->DeviceID != m.server_id.Get())
        m.server_id = NullIfEmpty(port->DeviceID);
    }
    applyFloatingIP(m, *got);
    resp.state.Set(m, resp.diags);
  }

  // Nothing changes on the platform before the wanted port is known; an equal port is no call.
  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, floatingIPModel& plan, floatingIPModel& prior,
                tf::UpdateResponse& resp) override {
    auto got = client_->FloatingIPGet(ctx, prior.id.Get());
    if (!got) return AddCallError(resp.diags, "Error reading floating IP before update", got.error());
    auto port = wantedPort(ctx, *client_, plan);
    if (!port) return AddCallError(resp.diags, "Error resolving the server port", port.error());
    if (*port != got->PortID) {
      if (auto st = client_->FloatingIPAssociate(ctx, prior.id.Get(), *port); !st)
        return AddCallError(resp.diags, "Error updating the floating-IP association", st.error());
      got = client_->FloatingIPGet(ctx, prior.id.Get());
      if (!got) return AddCallError(resp.diags, "Error reading floating IP after update", got.error());
    }
    plan.id = prior.id;
    applyFloatingIP(plan, *got);
    resp.state.Set(plan, resp.diags);
  }

  // Releasing an associated address needs no disassociation first.
  void OnDelete(const Context& ctx, floatingIPModel& m, tf::DeleteResponse& resp) override {
    DeleteGone(client_->FloatingIPDelete(ctx, m.id.Get()), resp.diags, "Error releasing floating IP");
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewFloatingIPResource() { return std::make_unique<floatingIPResource>(); }

}  // namespace ze5::provider
