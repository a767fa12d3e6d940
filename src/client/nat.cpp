/*
 * Creates, reads and deletes NAT gateways with plain platform requests under "/v1/nat-gateways",
 * decoding the answers into NatGateway. The create takes no settings and returns the record whose
 * ID the other two calls need. A read tells a missing gateway apart from a failed request.
 */
#include "client/nat.h"

#include "client/answer_shape.h"
#include "client/client.h"
#include "client/opsupport.h"
#include "client/url.h"

namespace ze5::client {

namespace {

constexpr Need kNatGatewayNeeds[] = {{"id", Kind::Text}, {"status", Kind::Text}};
constexpr Shape kNatGatewayShape{"NAT gateway", "id", kNatGatewayNeeds};

}  // namespace

void from_json(const Json& j, NatGateway& v) {
  RequireObject(j, "NatGateway");
  Field(j, "id", v.ID);
  Field(j, "project_id", v.ProjectID);
  Field(j, "router_id", v.RouterID);
  Field(j, "status", v.Status);
  Field(j, "created_at", v.CreatedAt);
}

Result<NatGateway> Client::NatGatewayCreate(const Context& ctx) const {
  // The platform picks the router itself, but still expects a JSON body.
  const Json body = Json::object();
  NatGateway g;
  if (auto s = Do(ctx, "POST", "/v1/nat-gateways", &body, Into(g)); !s) return Fail(s.error());
  // This answer is decoded without a shape, so the id is checked by hand; a caller could not
  // address the gateway without it.
  if (g.ID.empty()) return Fail(NoIDError("NAT gateway"));
  return g;
}

Result<std::optional<NatGateway>> Client::NatGatewayGet(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("NAT gateway id", id); !s) return Fail(s.error());
  NatGateway g;
  if (auto s = Do(ctx, "GET", "/v1/nat-gateways/" + PathEscape(id), nullptr,
                  IntoShaped(nullptr, g, kNatGatewayShape, std::string(id)));
      !s) {
    // Not found is a successful result holding no value, so callers must test both the Result and
    // the optional inside it.
    if (IsNotFound(s.error())) return std::nullopt;
    return Fail(s.error());
  }
  return g;
}

Status Client::NatGatewayDelete(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("NAT gateway id", id); !s) return s;
  return Do(ctx, "DELETE", "/v1/nat-gateways/" + PathEscape(id));
}

}  // namespace ze5::client
