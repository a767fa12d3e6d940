// ze5_router_interface: one subnet plugged into one router. The networking service gives an
// interface no id of its own, so its identity is "<router_id>/<subnet_id>", and a read
// recognises it by the router's port with a fixed address on the subnet.
#include <string>

#include "client/openstack.h"
#include "framework/plan_modifier.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// Plugs a subnet into a router and tracks that link by the pair of ids. Create attaches the subnet
// and takes the port id from the answer, or looks it up when the answer has none. Read repeats
// that lookup on the router's ports and drops the resource when no port matches. Delete works from
// the same pair, and import splits its text into the pair so that a later read can run. Both
// configurable attributes force replacement, so no change is carried out in place.
struct routerInterfaceModel {
  tf::String id, router_id, subnet_id, port_id;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &routerInterfaceModel::id),
                      tf::Field("router_id", &routerInterfaceModel::router_id),
                      tf::Field("subnet_id", &routerInterfaceModel::subnet_id),
                      tf::Field("port_id", &routerInterfaceModel::port_id));
  }
};

// The id of the router's first port (in the service's order) with a fixed IP on the subnet;
// "" when there is none.
Result<std::string> routerInterfacePort(const Context& ctx, const client::Client& c, const std::string& routerID,
                                        const std::string& subnetID) {
  // The list is narrowed to ports whose device is this router, so another device's port on the
  // same subnet cannot match.
  auto ports = c.PortList(ctx, {{"device_id", {routerID}}});
  if (!ports) return std::unexpected(ports.error());
  // A port can hold several fixed addresses, so each one is compared. With port p1 on subnet s1
  // and port p2 on s2 and s3, asking for s3 gives p2.
  for (const client::Port& p : *ports)
    for (const client::PortFixedIP& ip : p.FixedIPs)
      if (ip.SubnetID == subnetID) return p.ID;
  // No match is a successful result, distinct from a failed listing: read takes it as detached,
  // create as a port not known yet.
  return std::string();
}

class routerInterfaceResource final : public ModelResource<routerInterfaceModel> {
 public:
  routerInterfaceResource() : ModelResource("router_interface") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Attaches an ZE5 subnet to a Neutron router, through `PUT "
        "/v1/openstack/network/v2.0/routers/{router_id}/add_router_interface` and its "
        "`remove_router_interface` counterpart. It completes the path from a network over a router to "
        "floating IPs. Changing either attribute replaces the interface. A read looks for the router's "
        "port whose `fixed_ips` sit on `subnet_id`; when the interface was detached elsewhere, the "
        "resource leaves the state so that the next apply attaches it again. Import takes "
        "`<router_id>/<subnet_id>`.";
    // `id` can keep its state value because it derives from two attributes that replace the
    // resource when changed. `port_id` has no such modifier, since the service assigns it.
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true,
         .description = "The interface's identity, `<router_id>/<subnet_id>` (the networking service has no "
                        "id for an interface).",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "router_id", .type = str, .required = true,
         .description = "The router to plug the subnet into. A change replaces the interface.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "subnet_id", .type = str, .required = true,
         .description = "The subnet to attach, typically one of a `ze5_network`'s `subnet_ids`. A change "
                        "replaces the interface.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "port_id", .type = str, .computed = true,
         .description = "The port the networking service created for the interface; it holds the subnet's "
                        "gateway address."},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, routerInterfaceModel& m,
                tf::CreateResponse& resp) override {
    auto added = client_->RouterAddInterface(ctx, m.router_id.Get(), m.subnet_id.Get());
    // Built ahead of the error check because the failure path passes it on too. Router r1 and
    // subnet s1 give "r1/s1".
    const tf::String id(m.router_id.Get() + "/" + m.subnet_id.Get());
    if (!added)
      return CreateCallFailed(m, resp, "Error attaching the subnet to the router", added.error(), TypeName(), id);
    // Set before the port lookup, so a model handed to CreateFailed already identifies the
    // attached interface.
    m.id = id;
    std::string port = added->PortID;
    if (port.empty()) {
      auto found = routerInterfacePort(ctx, *client_, m.router_id.Get(), m.subnet_id.Get());
      if (!found) return CreateFailed(m, resp, "Error resolving the router interface port", found.error());
      port = *found;
    }
    // A port that neither the answer nor the lookup names becomes null rather than an empty text;
    // a later read can fill it in.
    m.port_id = port.empty() ? tf::String::Null() : tf::String(port);
    resp.state.Set(m, resp.diags);
  }

  // The port in state is not consulted: the router's ports say whether the interface is there.
  void OnRead(const Context& ctx, routerInterfaceModel& m, tf::ReadResponse& resp) override {
    auto found = routerInterfacePort(ctx, *client_, m.router_id.Get(), m.subnet_id.Get());
    // Must come before `found` is dereferenced, as a failed lookup holds no port id.
    if (!ReadFound(found, resp, "Error reading the router interface")) return;
    if (found->empty()) return resp.state.RemoveResource();  // detached out of band
    m.id = tf::String(m.router_id.Get() + "/" + m.subnet_id.Get());
    m.port_id = tf::String(*found);
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context&, const tf::UpdateRequest&, routerInterfaceModel&, routerInterfaceModel&, tf::UpdateResponse& resp) override {
    UnexpectedUpdate(resp.diags, false);
  }

  void OnDelete(const Context& ctx, routerInterfaceModel& m, tf::DeleteResponse& resp) override {
    // Detaching goes by router and subnet, so it works even when `port_id` is null.
    DeleteGone(client_->RouterRemoveInterface(ctx, m.router_id.Get(), m.subnet_id.Get()), resp.diags,
               "Error detaching the subnet from the router");
  }

  // "<router_id>/<subnet_id>", cut at the first "/": the subnet part may hold further slashes.
  void ImportState(const Context&, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    const auto slash = req.id.find('/');
    // Both parts must be non-empty: "r1" has no slash, "/s1" has it at 0, and in "r1/" it sits at
    // 2, where 2 + 1 equals the size of 3.
    if (slash == std::string::npos || slash == 0 || slash + 1 == req.id.size())
      return resp.diags.AddError("Invalid import id", TypeName() + " import wants <router_id>/<subnet_id>, got " +
                                                          Quote(req.id));
    // The whole text serves as `id`, matching what a read rebuilds from the two parts. "r1/s1"
    // also yields router r1 and subnet s1, which the port lookup needs; `port_id` is left to the
    // read.
    resp.state.SetAttribute(tf::Path::Root("id"), tf::String(req.id), resp.diags);
    resp.state.SetAttribute(tf::Path::Root("router_id"), tf::String(req.id.substr(0, slash)), resp.diags);
    resp.state.SetAttribute(tf::Path::Root("subnet_id"), tf::String(req.id.substr(slash + 1)), resp.diags);
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewRouterInterfaceResource() { return std::make_unique<routerInterfaceResource>(); }

}  // namespace ze5::provider
