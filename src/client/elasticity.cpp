/*
 * Manages edge exposures, autoscaling groups and clusters over HTTP, and maps their records from
 * JSON and their create requests to JSON. Exposures go through Do and are addressed by an id the
 * platform assigns; groups and clusters go through Factory and are addressed by the name the
 * caller chose. Methods that take an id or name check it before the request, then decode into a
 * local struct that is returned only on success. Some answers are checked for the fields a plan
 * compares, others for identity alone, and after those a separate read gives the full state.
 */
#include "client/elasticity.h"

#include "client/answer_shape.h"
#include "client/client.h"
#include "client/opsupport.h"
#include "client/url.h"

namespace ze5::client {

namespace {

// The three path helpers escape only the id or name. Suffixes such as /domain or /scale are
// appended by the callers afterwards, so their slash stays a path separator.
std::string ExposurePath(std::string_view id) { return "/v1/edge/exposures/" + PathEscape(id); }
std::string AsgPath(std::string_view name) { return "/v1/asgs/" + PathEscape(name); }
std::string ClusterPath(std::string_view name) { return "/v1/clusters/" + PathEscape(name); }

// What the resources act on. The factory addresses its objects by name: an answer for another
// name is another object. A group's counts and a cluster's worker count and autoscaler switch
// are compared with the plan; an answer without them would plan a scale.
constexpr Need kAsgNeeds[] = {{"name", Kind::Text},    {"min", Kind::Number},    {"max", Kind::Number},
                              {"desired", Kind::Number}, {"status", Kind::Text}};
// The create's answer is what the resource stores, so it needs the same.
constexpr Shape kAsgShape{"autoscaling group", "name", kAsgNeeds};
// A dotted key reaches into a nested object: "workers.desired" is met by {"workers": {"desired":
// 3}}.
constexpr Need kClusterNeeds[] = {{"name", Kind::Text},
                                  {"phase", Kind::Text},
                                  {"workers.desired", Kind::Number},
                                  {"autoscaling.enabled", Kind::Bool}};
// Used by ClusterGet only, which makes that method the one to call when worker count or autoscaler
// state matters.
constexpr Shape kClusterShape{"cluster", "name", kClusterNeeds};
// The create's and the scale's answers are not read beyond their identity: a read follows.
constexpr Shape kClusterAnswer{"cluster", "name", {}};
// Hostname, status and the domain fields are not listed, so an exposure without them still passes
// the check.
constexpr Need kExposureNeeds[] = {
    {"id", Kind::Text}, {"name", Kind::Text}, {"target_ip", Kind::Text}, {"target_port", Kind::Number}};
constexpr Shape kExposureShape{"edge exposure", "id", kExposureNeeds};
// For the domain claim and verify calls, whose answers must name the same exposure but may leave
// out the rest.
constexpr Shape kExposureAnswer{"edge exposure", "id", {}};

// The autoscaling answer: {"name": ..., "autoscaling": {...}}, for the cluster asked for.
constexpr Need kAutoscalingNeeds[] = {{"autoscaling.enabled", Kind::Bool}};
constexpr Shape kAutoscalingShape{"cluster", "name", kAutoscalingNeeds};
// Needed because the name to check sits beside the "autoscaling" object and not inside it, so
// decoding straight into ClusterAutoscaling would lose it. The decoder keeps a reference to out,
// which must outlive it, and owns its copy of the name.
Decoder IntoAutoscaling(ClusterAutoscaling& out, std::string name) {
  return [&out, name = std::move(name)](std::string_view body) -> Status {
    try {
      // A blank body is treated as {}, so it is reported as an answer with missing fields and not
      // as a parse error.
      const Json j = BlankText(body) ? Json::object() : Json::parse(body);
      RequireObject(j, "autoscaling");
      // Must run before the at() below: it turns a wrong name or a missing switch into a readable
      // fault.
      if (std::string fault = ShapeFault(j, kAutoscalingShape, name); !fault.empty()) return Fail(std::move(fault));
      // Decoding goes into a fresh value that is copied out last, so a failure halfway leaves the
      // caller's struct untouched.
      ClusterAutoscaling v{};
      j.at("autoscaling").get_to(v);
      out = v;
      return {};
    } catch (const nlohmann::json::exception& e) {
      // Decoders report through Status, so parse errors, missing keys and wrong types thrown by
      // the library are turned into a failure here.
      return Fail(DecodeErrorText(e));
    }
  };
}

// An unset optional adds no key at all, not a null. A set one is sent even when it holds 0 or an
// empty text, so "not chosen" and "chosen as zero" stay distinct.
template <class T>
void PutOpt(OrderedJson& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace

// --- Records ---

void from_json(const Json& j, EdgeDNSRecord& v) {
  RequireObject(j, "EdgeDNSRecord");
  Field(j, "type", v.Type);
  Field(j, "name", v.Name);
  Field(j, "value", v.Value);
}

void from_json(const Json& j, EdgeDomainRecords& v) {
  RequireObject(j, "EdgeDomainRecords");
  Field(j, "verification", v.Verification);
  Field(j, "traffic", v.Traffic);
}

void from_json(const Json& j, EdgeExposure& v) {
  RequireObject(j, "EdgeExposure");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "hostname", v.Hostname);
  Field(j, "target_ip", v.TargetIP);
  Field(j, "target_port", v.TargetPort);
  Field(j, "protocol", v.Protocol);
  Field(j, "project_id", v.ProjectID);
  Field(j, "tenant_slug", v.TenantSlug);
  Field(j, "created_by", v.CreatedBy);
  Field(j, "created_at", v.CreatedAt);
  Field(j, "status", v.Status);
  Field(j, "custom_domain", v.CustomDomain);
  Field(j, "domain_token", v.DomainToken);
  Field(j, "domain_verified_at", v.DomainVerifiedAt);
  Field(j, "domain_status", v.DomainStatus);
  OptField(j, "domain_records", v.DomainRecords);
}

// The port is optional in both directions: it is read with OptField here and left out by to_json
// below when unset.
void from_json(const Json& j, AsgHealthCheck& v) {
  RequireObject(j, "AsgHealthCheck");
  Field(j, "type", v.Type);
  OptField(j, "port", v.Port);
}

void from_json(const Json& j, AsgMember& v) {
  RequireObject(j, "AsgMember");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "state", v.State);
  Field(j, "nova_status", v.NovaStatus);
  Field(j, "tcp_fails", v.TCPFails);
  Field(j, "created_at", v.CreatedAt);
}

// Used for the create, read and update answers alike. Of these fields kAsgShape demands only name,
// min, max, desired and status, so code that needs another one has to cope with its absence or add
// it to the shape.
void from_json(const Json& j, Asg& v) {
  RequireObject(j, "Asg");
  Field(j, "name", v.Name);
  Field(j, "project_id", v.ProjectID);
  Field(j, "min", v.Min);
  Field(j, "max", v.Max);
  Field(j, "desired", v.Desired);
  Field(j, "current", v.Current);
  Field(j, "status", v.Status);
  Field(j, "degraded", v.Degraded);
  OptField(j, "cooldown_until", v.CooldownUntil);
  Field(j, "flavor", v.Flavor);
  Field(j, "image", v.Image);
  Field(j, "network_id", v.NetworkID);
  Field(j, "health_check", v.HealthCheck);
  OptField(j, "lb_pool_id", v.LbPoolID);
  OptField(j, "lb_pool_member_port", v.LbPoolMemberPort);
  OptField(j, "scale_out_alarm", v.ScaleOutAlarm);
  OptField(j, "scale_in_alarm", v.ScaleInAlarm);
  Field(j, "cooldown_seconds", v.CooldownSeconds);
  // Each entry is decoded by the AsgMember overload above.
  Field(j, "members", v.Members);
  Field(j, "created_by", v.CreatedBy);
  Field(j, "created_at", v.CreatedAt);
}

void from_json(const Json& j, ClusterWorkers& v) {
  RequireObject(j, "ClusterWorkers");
  Field(j, "desired", v.Desired);
  Field(j, "ready", v.Ready);
}

// Serves two paths: the "autoscaling" part of a Cluster and the answer to ClusterSetAutoscaling.
// In both it gets the inner object, not the whole answer.
void from_json(const Json& j, ClusterAutoscaling& v) {
  RequireObject(j, "ClusterAutoscaling");
  Field(j, "enabled", v.Enabled);
  OptField(j, "min", v.Min);
  OptField(j, "max", v.Max);
}

void from_json(const Json& j, Cluster& v) {
  RequireObject(j, "Cluster");
  Field(j, "name", v.Name);
  Field(j, "namespace", v.Namespace);
  OptField(j, "version", v.Version);
  OptField(j, "endpoint", v.Endpoint);
  Field(j, "phase", v.Phase);
  Field(j, "workers", v.Workers);
  Field(j, "autoscaling", v.Autoscaling);
  OptField(j, "created", v.Created);
  Field(j, "control_plane_ready", v.ControlPlaneReady);
  OptField(j, "machine_deployment", v.MachineDeployment);
}

// Also runs for the health check nested in AsgCreateRequest, by way of PutOpt.
void to_json(OrderedJson& j, const AsgHealthCheck& v) {
  j = OrderedJson::object();
  j["type"] = v.Type;
  PutOpt(j, "port", v.Port);
}

// OrderedJson keeps insertion order, so the keys are sent in the order of these lines. Name,
// flavor, image, min and max are always present; the others appear only when set.
void to_json(OrderedJson& j, const AsgCreateRequest& v) {
  j = OrderedJson::object();
  j["name"] = v.Name;
  j["flavor"] = v.Flavor;
  j["image"] = v.Image;
  PutOpt(j, "network", v.Network);
  j["min"] = v.Min;
  j["max"] = v.Max;
  PutOpt(j, "desired", v.Desired);
  PutOpt(j, "user_data", v.UserData);
  PutOpt(j, "health_check", v.HealthCheck);
  PutOpt(j, "lb_pool_id", v.LbPoolID);
  PutOpt(j, "lb_pool_member_port", v.LbPoolMemberPort);
  PutOpt(j, "scale_out_alarm", v.ScaleOutAlarm);
  PutOpt(j, "scale_in_alarm", v.ScaleInAlarm);
  PutOpt(j, "cooldown_seconds", v.CooldownSeconds);
}

// Only the name is always sent, so a request with nothing else set is {"name": "a"}. A worker
// count of 0 that is set goes out as 0.
void to_json(OrderedJson& j, const ClusterCreateRequest& v) {
  j = OrderedJson::object();
  j["name"] = v.Name;
  PutOpt(j, "version", v.Version);
  PutOpt(j, "cp_replicas", v.CPReplicas);
  PutOpt(j, "worker_count", v.WorkerCount);
  PutOpt(j, "flavor", v.Flavor);
  PutOpt(j, "image", v.Image);
}

// --- Edge exposures (platform API) ---

Result<EdgeExposure> Client::EdgeExposureCreate(const Context& ctx, std::string_view name, std::string_view targetIP,
                                                std::int64_t targetPort, std::string_view customDomain) const {
  // No protocol is sent: the platform decides it.
  Json body = {{"name", name}, {"target_ip", targetIP}, {"target_port", targetPort}};
  // Left out when empty; a domain can still be attached later with EdgeDomainClaim.
  if (!customDomain.empty()) body["custom_domain"] = customDomain;
  EdgeExposure e;
  // The id is assigned by the platform, so there is nothing to match it with yet, and the answer
  // is decoded without a shape.
  if (auto s = Do(ctx, "POST", "/v1/edge/exposures", &body, Into(e)); !s) return Fail(s.error());
  // Reading, deleting and the domain calls all need the id, so an answer without one counts as a
  // failed create.
  if (e.ID.empty()) return Fail(NoIDError("edge exposure"));
  return e;
}

Result<EdgeExposure> Client::EdgeExposureGet(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("exposure id", id); !s) return Fail(s.error());
  EdgeExposure e;
  // A missing exposure comes back as an error, not as an empty optional as DNSZoneGet does;
  // callers that care must test the error themselves.
  if (auto s = Do(ctx, "GET", ExposurePath(id), nullptr, IntoShaped(nullptr, e, kExposureShape, std::string(id))); !s) {
    return Fail(s.error());
  }
  return e;
}

Result<std::vector<EdgeExposure>> Client::EdgeExposureList(const Context& ctx) const {
  std::vector<EdgeExposure> list;
  // Entries are not held against kExposureShape, unlike the single exposure from EdgeExposureGet.
  if (auto s = Do(ctx, "GET", "/v1/edge/exposures", nullptr, IntoKey("exposures", list)); !s) return Fail(s.error());
  return list;
}

Status Client::EdgeExposureDelete(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("exposure id", id); !s) return s;
  return Do(ctx, "DELETE", ExposurePath(id));
}

Result<EdgeExposure> Client::EdgeDomainClaim(const Context& ctx, std::string_view id, std::string_view domain) const {
  if (auto s = RequireID("exposure id", id); !s) return Fail(s.error());
  const Json body = {{"custom_domain", domain}};
  EdgeExposure e;
  // The answer is checked for its id only, so read the exposure again before relying on its target
  // fields.
  if (auto s = Do(ctx, "POST", ExposurePath(id) + "/domain", &body, IntoShaped(nullptr, e, kExposureAnswer, std::string(id)));
      !s) {
    return Fail(s.error());
  }
  return e;
}

// Sends a POST without a body. Success means the platform answered for this exposure; the method
// does not look at domain_status or domain_verified_at, so the caller has to read the outcome from
// them.
Result<EdgeExposure> Client::EdgeDomainVerify(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("exposure id", id); !s) return Fail(s.error());
  EdgeExposure e;
  if (auto s = Do(ctx, "POST", ExposurePath(id) + "/verify", nullptr,
                  IntoShaped(nullptr, e, kExposureAnswer, std::string(id)));
      !s) {
    return Fail(s.error());
  }
  return e;
}

Status Client::EdgeDomainRelease(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("exposure id", id); !s) return s;
  // The suffix matters: without it the same DELETE would remove the whole exposure and not just
  // its domain.
  return Do(ctx, "DELETE", ExposurePath(id) + "/domain");
}

// --- Autoscaling groups (factory) ---

Result<Asg> Client::AsgCreate(const Context& ctx, const AsgCreateRequest& req) const {
  // The conversion calls the to_json overload above. The body stays an OrderedJson up to the
  // request, since a plain Json would sort the keys.
  const OrderedJson body = req;
  Asg a;
  // The requested name is known up front, so the answer must carry it, together with the counts
  // and status the resource stores.
  if (auto s = Factory(ctx, "POST", "/v1/asgs", body, IntoShaped(nullptr, a, kAsgShape, req.Name)); !s) {
    return Fail(s.error());
  }
  return a;
}

Result<Asg> Client::AsgGet(const Context& ctx, std::string_view name) const {
  if (auto s = RequireID("group name", name); !s) return Fail(s.error());
  Asg a;
  // A group that does not exist is reported as an error, since the result has no empty state.
  if (auto s = Factory(ctx, "GET", AsgPath(name), nullptr, IntoShaped(nullptr, a, kAsgShape, std::string(name))); !s) {
    return Fail(s.error());
  }
  return a;
}

Result<Asg> Client::AsgUpdate(const Context& ctx, std::string_view name, std::optional<std::int64_t> min,
                              std::optional<std::int64_t> max, std::optional<std::int64_t> desired) const {
  if (auto s = RequireID("group name", name); !s) return Fail(s.error());
  // Only the bounds that are set are sent: min 0 and desired 2 give {"min": 0, "desired": 2}, and
  // with none set the body is {}. Whether min, desired and max fit together is not checked here.
  Json body = Json::object();
  if (min) body["min"] = *min;
  if (max) body["max"] = *max;
  if (desired) body["desired"] = *desired;
  Asg a;
  // Uses the full shape, so the returned counts come from the answer and can be compared without
  // another read.
  if (auto s = Factory(ctx, "PATCH", AsgPath(name), &body, IntoShaped(nullptr, a, kAsgShape, std::string(name))); !s) {
    return Fail(s.error());
  }
  return a;
}

Status Client::AsgDelete(const Context& ctx, std::string_view name) const {
  // An empty name would leave the bare collection path "/v1/asgs/" for the DELETE.
  if (auto s = RequireID("group name", name); !s) return s;
  return Factory(ctx, "DELETE", AsgPath(name));
}

// --- Clusters (factory) ---

Result<Cluster> Client::ClusterCreate(const Context& ctx, const ClusterCreateRequest& req) const {
  const OrderedJson body = req;
  Cluster c;
  // Only the name is checked, so phase, workers and autoscaling in the returned cluster may hold
  // defaults; call ClusterGet for the real state.
  if (auto s = Factory(ctx, "POST", "/v1/clusters", body, IntoShaped(nullptr, c, kClusterAnswer, req.Name)); !s) {
    return Fail(s.error());
  }
  return c;
}

Result<Cluster> Client::ClusterGet(const Context& ctx, std::string_view name) const {
  if (auto s = RequireID("cluster name", name); !s) return Fail(s.error());
  Cluster c;
  // The full shape makes an answer without a worker count or autoscaler switch fail, where it
  // would otherwise read as 0 workers or autoscaling off.
  if (auto s = Factory(ctx, "GET", ClusterPath(name), nullptr, IntoShaped(nullptr, c, kClusterShape, std::string(name)));
      !s) {
    return Fail(s.error());
  }
  return c;
}

Result<Cluster> Client::ClusterScale(const Context& ctx, std::string_view name, std::int64_t workerCount) const {
  if (auto s = RequireID("cluster name", name); !s) return Fail(s.error());
  // The count is the wanted total, not a step up or down, and it is sent even when it is 0.
  const Json body = {{"worker_count", workerCount}};
  Cluster c;
  // As after a create, the returned cluster is sure of its name only, so its worker count should
  // not be taken as proof of the scale.
  if (auto s = Factory(ctx, "PATCH", ClusterPath(name) + "/scale", &body,
                       IntoShaped(nullptr, c, kClusterAnswer, std::string(name)));
      !s) {
    return Fail(s.error());
  }
  return c;
}

Result<ClusterAutoscaling> Client::ClusterSetAutoscaling(const Context& ctx, std::string_view name, bool enabled,
                                                         std::optional<std::int64_t> min,
                                                         std::optional<std::int64_t> max) const {
  if (auto s = RequireID("cluster name", name); !s) return Fail(s.error());
  // The switch is always sent, also when false, so each call states the wanted mode outright.
  Json body = {{"enabled", enabled}};
  // Bounds only mean something while autoscaling is on; switching it off sends none.
  if (enabled) {
    // Each bound is sent on its own: enabled with only max 5 gives {"enabled": true, "max": 5}.
    if (min) body["min"] = *min;
    if (max) body["max"] = *max;
  }
  ClusterAutoscaling a;
  // The answer wraps the settings beside the cluster's name, hence the special decoder. It writes
  // into the local above, which therefore has to be declared before the call.
  if (auto s = Factory(ctx, "PATCH", ClusterPath(name) + "/autoscaling", &body, IntoAutoscaling(a, std::string(name)));
      !s) {
    return Fail(s.error());
  }
  return a;
}

Status Client::ClusterDelete(const Context& ctx, std::string_view name) const {
  if (auto s = RequireID("cluster name", name); !s) return s;
  // The Status is passed on as it comes; this method does not turn "not found" into success.
  return Factory(ctx, "DELETE", ClusterPath(name));
}

}  // namespace ze5::client
