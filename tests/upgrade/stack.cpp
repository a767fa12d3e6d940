/*
 * Builds the fake platforms' starting data, writes the Terraform configuration that runs against
 * them, and tells afterwards what was sent and what stayed. The stores hold the platforms'
 * objects, and the state file passed in names the ones to look at. A run first applies the text
 * from Config, may take the objects back in through ImportBlocks or alter them through
 * ChangeOutside, then brackets a step with Mark and WritesSince, and asks Leftovers after the
 * destroy, giving it the state saved before.
 */
#include "stack.h"

#include <httplib.h>

#include <utility>

#include "tf_harness.h"

namespace ze5::upgrade {
namespace {

using Json = nlohmann::json;

// Used both for NatStore's routes and in the table of TypeOfPath, so a request the store serves is
// also counted under its type.
const std::string kNat = "/v1/nat-gateways";

// The type whose objects live under `path` on the main platform; the longest prefix wins, so a
// record set is not taken for its zone nor an attachment for its server.
std::string TypeOfPath(const std::string& path) {
  // Several paths may share a type: subnets count as their network and security group rules as
  // their group, because the configuration has no resource of their own for them.
  static const std::vector<std::pair<std::string, std::string>> prefixes = {
      {e2e::kKeypairs, "ze5_keypair"},
      {e2e::kServers, "ze5_server"},
      {e2e::kVolumes, "ze5_volume"},
      {e2e::kSnapshots, "ze5_volume_snapshot"},
      {e2e::kNetworks, "ze5_network"},
      {e2e::kSubnets, "ze5_network"},
      {e2e::kRouters, "ze5_router"},
      {e2e::kSecurityGroups, "ze5_security_group"},
      {e2e::kSecurityGroupRules, "ze5_security_group"},
      {e2e::kFloatingIPs, "ze5_floating_ip"},
      {e2e::kExposures, "ze5_edge_exposure"},
      {e2e::kWorkloadIdentities, "ze5_workload_identity"},
      {e2e::kDNSZones, "ze5_dns_zone"},
      {e2e::kDatabases, "ze5_database"},
      {e2e::kBuckets, "ze5_bucket"},
      {e2e::kWebhooks, "ze5_webhook"},
      {e2e::kBudgets, "ze5_budget"},
      {e2e::kCredentials, "ze5_credential"},
      {e2e::kSecrets, "ze5_secret"},
      {kNat, "ze5_nat_gateway"},
      {e2e::kClusters, "ze5_cluster"},
      {e2e::kAsgs, "ze5_asg"},
  };
  // Stays "" when no prefix fits; the caller then has a write that belongs to no type. The whole
  // table is searched, so the order of its entries does not decide between a short and a longer
  // prefix.
  std::string type;
  std::size_t best = 0;
  for (const auto& [prefix, t] : prefixes)
    if (path.starts_with(prefix) && prefix.size() > best) {
      best = prefix.size();
      type = t;
    }
  // Paths below an object that belong to another type.
  if (type == "ze5_server" && path.find("/os-volume_attachments") != std::string::npos) return "ze5_volume_attachment";
  // The fragment fits both add_router_interface and remove_router_interface, which are calls on
  // the router's own path.
  if (type == "ze5_router" && path.find("_router_interface") != std::string::npos) return "ze5_router_interface";
  // A record set lives below its zone, as in <zones>/z1/recordsets/r1, so the prefix alone would
  // give the zone's type.
  if (type == "ze5_dns_zone" && path.find("/recordsets") != std::string::npos) return "ze5_dns_record";
  // Only the closing segment counts here; other calls on an exposure keep the exposure's type.
  if (type == "ze5_edge_exposure" && path.ends_with("/verify")) return "ze5_edge_domain_verification";
  return type;
}

// `mark` is the length of the request log at an earlier moment and so the index of the first newer
// request: with a mark of 40, reading starts at all[40], the 41st. `load_balancer` bypasses the
// path table, since on that platform ports, floating IPs and exposures are all requested on behalf
// of the one balancer.
void AppendWrites(const fakes::Server& server, std::size_t mark, bool load_balancer, std::vector<Write>& out) {
  const auto all = server.Requests();
  for (std::size_t i = mark; i < all.size(); ++i) {
    const auto& r = all[i];
    // Anything but a GET counts as a write, whatever the platform answered, so a refused DELETE is
    // listed too.
    if (r.method == "GET") continue;
    out.push_back({load_balancer ? "ze5_loadbalancer" : TypeOfPath(r.path),
                   r.method + " " + r.path + (r.body.empty() ? "" : " " + r.body)});
  }
}

// The attributes of every managed instance of `state`, with its type.
std::vector<std::pair<std::string, Json>> Instances(const Json& state) {
  std::vector<std::pair<std::string, Json>> out;
  // A state file that could not be parsed arrives as a discarded value, not an object, and gives
  // an empty list instead of an exception.
  if (!state.is_object()) return out;
  for (const auto& r : state.value("resources", Json::array()))
    if (r.value("mode", "") == "managed")
      for (const auto& i : r.value("instances", Json::array()))
        out.emplace_back(r.value("type", ""), i.value("attributes", Json::object()));
  return out;
}

// A missing key, a null and a value that is not a string all give "", so callers test for empty
// alone.
std::string Text(const Json& attrs, const std::string& key) {
  const auto it = attrs.find(key);
  return it != attrs.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// Only the POST route exists at first; each gateway made adds the GET and DELETE routes of its own
// path. The handlers capture `this`, so the store has to outlive any request the server still
// passes to them. mu_ guards made_ and gateways_, which the handlers share with Empty.
NatStore::NatStore(fakes::Server& api) : api_(api) {
  api_.On("POST", kNat, fakes::Server::Handler([this](const fakes::Recorded&) {
            std::lock_guard lock(mu_);
            // The counter never goes back, so ids are not reused: after nat-1 is deleted the next
            // gateway is nat-2.
            const std::string id = "nat-" + std::to_string(++made_);
            Json g = {{"id", id},
                      {"project_id", "p1"},
                      {"router_id", "router-nat"},
                      {"status", "ACTIVE"},
                      {"created_at", "2026-12-01T10:00:00Z"}};
            gateways_[id] = g;
            const std::string path = kNat + "/" + id;
            // `id` is captured by value because this handler runs long after the POST handler's
            // locals are gone. The gateway is looked up anew each time, so the route answers 404
            // once the entry has been erased.
            api_.On("GET", path, fakes::Server::Handler([this, id](const fakes::Recorded&) {
                      std::lock_guard lock(mu_);
                      const auto it = gateways_.find(id);
                      if (it == gateways_.end()) return fakes::Answer(404, R"({"message":"no such gateway"})");
                      return fakes::Answer(200, it->second.dump());
                    }));
            api_.On("DELETE", path, fakes::Server::Handler([this, id](const fakes::Recorded&) {
                      std::lock_guard lock(mu_);
                      // erase returns how many entries it removed; 0 means the gateway was already
                      // gone, and a second DELETE gets 404.
                      if (gateways_.erase(id) == 0) return fakes::Answer(404, R"({"message":"no such gateway"})");
                      return fakes::Answer(204);
                    }));
            return fakes::Answer(201, g.dump());
          }));
}

bool NatStore::Empty() const {
  std::lock_guard lock(mu_);
  return gateways_.empty();
}

Stack::Stack() {
  network_.AddExternalNetwork("public");
  // The id is kept because ChangeOutside later moves the edge router's gateway to this network.
  other_external_id_ = network_.AddExternalNetwork("public-network");  // the floating IPs' default pool
  network_.AddPort("srv-a", "10.0.1.10");         // a server of someone else's, for the floating IP
  keys_.Serve("k1", "k1");
  // Joins two stores: a TXT name the edge asks for is looked up among the DNS store's records at
  // that moment. The challenge record that the configuration creates is therefore what the domain
  // verification finds.
  edge_.SetResolver([this](const std::string& name) { return dns_.Lookup(name, "TXT"); });
  // The same name as the cluster in Config, whose id the workload identity refers to.
  edge_.AddCluster("c01");

  // The lookups' answers (the stores have no list of their own for them).
  const std::string proxy = "/v1/openstack/";
  // The configuration relies on both values: the server boots from img-1, and the image lookup and
  // the autoscaling group ask for ubuntu-24.04.
  main.api.On("GET", proxy + "image/v2/images",
              {200, R"({"images":[{"id":"img-1","name":"ubuntu-24.04","status":"active","size":123}]})"});
  main.api.On("GET", "/v1/whoami",
              {200, R"({"user_id":"u1","tenant_id":"t1","tenant_name":"Team","tenant_source":"tenant-map","tier":2,
                        "roles":["operator"],"projects":{"available":[{"project_id":"t1"}]}})"});
  // The listing is fixed and does not show the zone that the configuration creates. Its id,
  // z-look, is the one in the delegation path below, and the lookup names the zone without the
  // closing dot.
  main.api.On("GET", e2e::kDNSZones,
              {200, R"({"zones":[{"id":"z-look","name":"lookup.example.","ttl":300,"serial":9}]})"});
  main.api.On("GET", e2e::kDNSZones + "/z-look/delegation",
              {200, R"({"status":"delegated","expected":["ns1.ze5."],"missing":[]})"});
  // The name "look" is what the server lookup in Config asks for; change both together.
  main.api.On("GET", proxy + "compute/v2.1/servers/detail",
              {200, R"({"servers":[{"id":"srv-look","name":"look","status":"ACTIVE","tags":["a"]}]})"});
  main.api.On("GET", proxy + "network/v2.0/networks/net-look",
              {200, R"({"network":{"id":"net-look","name":"private","status":"ACTIVE","subnets":["sn-1"]}})"});
}

// The upgrade check makes one report row per entry and works out its result from those rows, so a
// type missing here would have its findings left out of the verdict.
const std::vector<std::string>& Stack::ResourceTypes() {
  static const std::vector<std::string> types = {
      "ze5_asg",           "ze5_bucket",          "ze5_budget",        "ze5_cluster",
      "ze5_credential",    "ze5_database",        "ze5_dns_record",    "ze5_dns_zone",
      "ze5_edge_domain_verification",             "ze5_edge_exposure", "ze5_floating_ip",
      "ze5_keypair",       "ze5_loadbalancer",    "ze5_nat_gateway",   "ze5_network",
      "ze5_router",        "ze5_router_interface", "ze5_secret",       "ze5_security_group",
      "ze5_server",        "ze5_volume",          "ze5_volume_attachment", "ze5_volume_snapshot",
      "ze5_webhook",       "ze5_workload_identity"};
  return types;
}

// These names must equal the output names at the end of Config: the check files a changed output
// under "data." plus the output's name and looks for that row.
const std::vector<std::string>& Stack::LookupTypes() {
  static const std::vector<std::string> types = {"ze5_dns_zone", "ze5_flavors", "ze5_images",
                                                 "ze5_network",  "ze5_project", "ze5_server"};
  return types;
}

// The text is joined from pieces: two provider blocks, the fixed resources, and the "plain"
// router, whose form depends on `imported`. The addresses of the fakes come from the running
// servers, so the result fits this Stack only.
std::string Stack::Config(const std::string& ca, const std::string& lb_ca, bool imported) const {
  std::string c = e2e::ProviderBlock(main.api.URL(), main.issuer.URL(), ca,
                                     "  factory_endpoint = \"" + main.factory.URL() + "\"\n") +
                  e2e::ProviderBlock(lb.api.URL(), lb.issuer.URL(), lb_ca, "  alias = \"lb\"\n");
  // The pieces are raw strings, so ${...} and the quotes reach Terraform unchanged. References
  // such as ze5_router.edge.id also give Terraform its order of creation and, reversed, of
  // destruction.
  c += R"(
resource "ze5_keypair" "k" {
  name       = "k1"
  public_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOne one@host"
}

resource "ze5_network" "app" {
  name = "app"
  cidr = "10.0.1.0/24"
}

resource "ze5_router" "edge" {
  name             = "edge"
  external_network = "public"
}

resource "ze5_router_interface" "x" {
  router_id = ze5_router.edge.id
  subnet_id = ze5_network.app.subnet_ids[0]
}
)";
  // A router without a gateway in the configuration: made with one, then taken in by import
  // under a configuration that leaves the gateway to the platform.
  c += imported ? "\nresource \"ze5_router\" \"plain\" {\n  name = \"plain\"\n}\n"
                : "\nresource \"ze5_router\" \"plain\" {\n  name             = \"plain\"\n  external_network = \"public\"\n}\n";
  // The custom domain runs through a chain: the exposure yields a challenge name and token, the
  // TXT record publishes them, the verification follows, and the A record uses the verified
  // target. The verification refers only to the exposure, so depends_on is what makes it wait for
  // the TXT record. The names get a closing dot because the zone is written as "example.com.". The
  // balancer alone selects the provider ze5.lb and so goes to the second platform.
  c += R"(
resource "ze5_server" "web" {
  name      = "web"
  image_id  = "img-1"
  flavor_id = "fl-small"
  key_pair  = ze5_keypair.k.name
  networks  = [ze5_network.app.id]
  tags      = ["a", "b"]
}

resource "ze5_volume" "data" {
  name    = "data"
  size_gb = 10
}

resource "ze5_volume_attachment" "att" {
  server_id = ze5_server.web.id
  volume_id = ze5_volume.data.id
}

resource "ze5_volume_snapshot" "snap" {
  volume_id = ze5_volume.data.id
  name      = "nightly"
  force     = true
}

resource "ze5_security_group" "web" {
  name        = "web"
  description = "web tier"
  rules = [
    { direction = "ingress", protocol = "tcp", port_range_min = 22, port_range_max = 22, remote_ip_prefix = "10.0.0.0/8" },
    { direction = "ingress", protocol = "icmp" },
    { direction = "egress", ethertype = "IPv6" },
  ]
}

resource "ze5_floating_ip" "ip" {
  server_id = "srv-a"
}

resource "ze5_edge_exposure" "web" {
  name          = "web"
  target_ip     = ze5_floating_ip.ip.address
  target_port   = 8443
  custom_domain = "shop.example.com"
}

resource "ze5_dns_zone" "z" {
  name = "example.com."
}

resource "ze5_dns_record" "challenge" {
  zone_id = ze5_dns_zone.z.id
  name    = "${ze5_edge_exposure.web.domain_challenge_name}."
  type    = "TXT"
  records = [ze5_edge_exposure.web.domain_token]
}

resource "ze5_edge_domain_verification" "shop" {
  exposure_id = ze5_edge_exposure.web.id
  depends_on  = [ze5_dns_record.challenge]
}

resource "ze5_dns_record" "traffic" {
  zone_id = ze5_dns_zone.z.id
  name    = "${ze5_edge_domain_verification.shop.custom_domain}."
  type    = "A"
  records = [ze5_edge_domain_verification.shop.domain_target]
}

resource "ze5_loadbalancer" "lb" {
  provider        = ze5.lb
  name            = "web"
  description     = "front end"
  vip_subnet_id   = "subnet-1"
  listeners       = [{ port = 80 }, { port = 443 }]
  members         = [{ address = "10.0.0.11", port = 8080 }, { address = "10.0.0.12", port = 8080 }]
  health_monitor  = { delay = 10, max_retries = 5 }
  internet_facing = true
}

resource "ze5_cluster" "k" {
  name         = "c01"
  worker_count = 2
  flavor       = "m1.large"
}

resource "ze5_asg" "g" {
  name   = "web"
  flavor = "m1.small"
  image  = "ubuntu-24.04"
  min    = 1
  max    = 3
}

resource "ze5_workload_identity" "k8s" {
  cluster_id = ze5_cluster.k.id
}

resource "ze5_bucket" "logs" {
  name       = "logs"
  versioning = "enabled"
}

resource "ze5_database" "main" {
  engine  = "postgres"
  name    = "main"
  size_gb = 10
  backup = {
    enabled = true
  }
}

resource "ze5_credential" "ci" {
  label = "ci-pipeline"
  tier  = 1
}

resource "ze5_secret" "s" {
  name    = "db-password"
  payload = "first-Pa55"
}

resource "ze5_webhook" "hook" {
  url    = "https://hooks.example.com/ze5"
  topics = ["billing.budget.breached", "compute.server.deleted"]
}

resource "ze5_budget" "monthly" {
  amount_cents = 50000
}

resource "ze5_nat_gateway" "g" {}

data "ze5_images" "ubuntu" {
  name = "ubuntu-24.04"
}
data "ze5_flavors" "all" {}
data "ze5_project" "me" {}
data "ze5_dns_zone" "zone" {
  name = "lookup.example"
}
data "ze5_server" "web" {
  name = "look"
}
data "ze5_network" "net" {
  id = "net-look"
}

output "ze5_images" { value = data.ze5_images.ubuntu.images }
output "ze5_flavors" { value = data.ze5_flavors.all.flavors }
output "ze5_project" { value = data.ze5_project.me }
output "ze5_dns_zone" { value = data.ze5_dns_zone.zone }
output "ze5_server" { value = data.ze5_server.web }
output "ze5_network" { value = data.ze5_network.net }
)";
  return c;
}

// Writes one block per resource, addressed as type.name, from its first instance; the stack uses
// neither count nor for_each. Lookups are passed over, as they cannot be imported.
std::string Stack::ImportBlocks(const Json& state, const std::set<std::string>& skip) {
  std::string out;
  if (!state.is_object()) return out;
  for (const auto& r : state.value("resources", Json::array())) {
    // The test for empty instances also protects the [0] below.
    if (r.value("mode", "") != "managed" || r.value("instances", Json::array()).empty()) continue;
    const std::string type = r.value("type", "");
    if (skip.count(type + "." + r.value("name", ""))) continue;
    const Json& a = r["instances"][0]["attributes"];
    std::string id = Text(a, "id");
    // The documented forms that are not the state's id.
    if (type == "ze5_dns_record") id = Text(a, "zone_id") + "/" + id;
    // Replaces the state's id altogether: the stack's database is imported as "postgres/main".
    if (type == "ze5_database") id = Text(a, "engine") + "/" + Text(a, "name");
    // An id that already holds a slash is taken as the finished pair. Otherwise the pair is built
    // from the attributes, with the router or server first and the subnet or volume second.
    if ((type == "ze5_router_interface" || type == "ze5_volume_attachment") && id.find('/') == std::string::npos)
      id = type == "ze5_router_interface" ? Text(a, "router_id") + "/" + Text(a, "subnet_id")
                                          : Text(a, "server_id") + "/" + Text(a, "volume_id");
    out += "import {\n  to = " + type + "." + r.value("name", "") + "\n  id = \"" + id + "\"\n";
    // The state writes an aliased provider with its alias at the end, as in provider["..."].lb.
    // Without this line Terraform would import the balancer through the default provider, which
    // talks to the main platform.
    if (r.value("provider", "").find(".lb") != std::string::npos) out += "  provider = ze5.lb\n";
    out += "}\n";
  }
  return out;
}

// Each line returned must start with the type and a colon: the upgrade check cuts it at the first
// ':' and treats that type as touched, so its plans and writes are expected. Types without a
// branch here are left as they are.
std::vector<std::string> Stack::ChangeOutside(const Json& state) {
  std::vector<std::string> done;
  for (const auto& [type, a] : Instances(state)) {
    const std::string id = Text(a, "id");
    // A balancer without an address matches no branch and yields no line, so it does not count as
    // touched.
    if (type == "ze5_loadbalancer" && !Text(a, "floating_ip_address").empty()) {
      lbs_.ReleaseFloatingIP(Text(a, "floating_ip_address"));
      done.push_back(type + ": its floating IP " + Text(a, "floating_ip_address") + " released (the exposure stays)");
    } else if (type == "ze5_security_group") {
      const Json g = groups_.Group(id);
      // A group that is gone or has no rules is left out, which also keeps the [0] below within
      // the array. Only the first rule is deleted, so the group itself and its other rules stay.
      if (g.is_object() && !g["security_group_rules"].empty()) {
        const std::string rule = g["security_group_rules"][0].value("id", "");
        groups_.DropRule(rule);
        done.push_back(type + ": rule " + rule + " deleted");
      }
    } else if (type == "ze5_floating_ip") {
      fips_.Disassociate(id);
      done.push_back(type + ": " + id + " taken off its port");
    } else if (type == "ze5_webhook") {
      w7_.ChangeWebhook(id, "url", "https://other.example.com/hook");
      done.push_back(type + ": url changed");
    } else if (type == "ze5_dns_record" && Text(a, "type") == "A") {
      // Only the A record goes; the TXT record of the domain challenge stays in place.
      dns_.DropRecord(id);
      done.push_back(type + ": record set " + id + " deleted");
    } else if (type == "ze5_keypair") {
      keys_.Drop(id);
      done.push_back(type + ": " + id + " deleted");
    } else if (type == "ze5_database") {
      data_.RunBackup(id, "2026-12-18T01:00:00Z");
      done.push_back(type + ": a base backup ran");
    } else if (type == "ze5_router" && Text(a, "name") == "edge") {
      // The gateway moved to another external network by another client, through the service.
      httplib::SSLClient cli("127.0.0.1", main.api.Port());
      // The client is not given the fake platform's own CA, so checking its certificate would
      // fail.
      cli.enable_server_certificate_verification(false);
      // The nested braces make objects: {"router": {"external_gateway_info": {"network_id":
      // "..."}}}.
      const Json body = {{"router", {{"external_gateway_info", {{"network_id", other_external_id_}}}}}};
      // A real request, unlike the calls on the stores above, so it enters the platform's log. The
      // check takes its mark after this point, which keeps the PUT from being counted as the
      // provider's.
      const auto res = cli.Put(e2e::kRouters + "/" + id, body.dump(), "application/json");
      // `res` is false when no answer came at all. The line is added either way and carries the
      // status, so a refused move shows in the notes.
      done.push_back(type + ": gateway of " + id + " moved to " + other_external_id_ + " (service answered " +
                     (res ? std::to_string(res->status) : "nothing") + ")");
    }
  }
  return done;
}

// Take it right before the step to be measured; the logs are only read, not cleared, so several
// marks can be in use at once.
Stack::Marks Stack::Mark() const {
  return {main.api.Requests().size(), main.factory.Requests().size(), lb.api.Requests().size()};
}

// The result is grouped by server, main API first, then factory, then balancer; it does not give
// the order in time between them.
std::vector<Write> Stack::WritesSince(const Marks& mark) const {
  std::vector<Write> out;
  AppendWrites(main.api, mark.api, false, out);
  AppendWrites(main.factory, mark.factory, false, out);
  AppendWrites(lb.api, mark.lb, true, out);
  return out;
}

// Works in two passes. The first asks the stores for each object named in `before`; the second
// asks whole stores whether anything remains, which finds objects that no state listed. A type
// without an entry in the result left nothing that either pass could see.
std::map<std::string, std::string> Stack::Leftovers(const Json& before) const {
  std::map<std::string, std::string> out;
  // Several remains of one type are joined in one entry with "; ".
  auto left = [&out](const std::string& type, const std::string& what) {
    std::string& line = out[type];
    line += (line.empty() ? "" : "; ") + what;
  };
  // Each object the state held before the destroy, where its store can tell.
  for (const auto& [type, a] : Instances(before)) {
    const std::string id = Text(a, "id");
    // Stays false for a type without a lookup below. Balancers and NAT gateways are among these,
    // and the second pass covers them.
    bool there = false;
    if (type == "ze5_server") there = compute_.Server(id).is_object();
    if (type == "ze5_volume") there = compute_.Volume(id).is_object();
    if (type == "ze5_volume_snapshot") there = compute_.Snapshot(id).is_object();
    if (type == "ze5_volume_attachment")
      there = compute_.Attachment(Text(a, "server_id"), Text(a, "volume_id")).is_object() ||
              compute_.Attachment(Text(a, "server_id"), id).is_object();
    if (type == "ze5_network") there = network_.Network(id).is_object();
    if (type == "ze5_router") there = network_.Router(id).is_object();
    // An interface has no object of its own to fetch; it exists as long as the router has a port
    // on that subnet.
    if (type == "ze5_router_interface") there = !network_.InterfacePort(Text(a, "router_id"), Text(a, "subnet_id")).empty();
    if (type == "ze5_security_group") there = groups_.Group(id).is_object();
    if (type == "ze5_floating_ip") there = fips_.Floating(id).is_object();
    if (type == "ze5_edge_exposure") there = edge_.Exposure(id).is_object();
    if (type == "ze5_workload_identity") there = edge_.Identity(id).is_object();
    if (type == "ze5_dns_zone") there = dns_.Zone(id).is_object();
    if (type == "ze5_dns_record") there = dns_.Record(id).is_object();
    // The store is asked by engine and name, "postgres/main" for this stack, not by the state's
    // id.
    if (type == "ze5_database") there = data_.Database(Text(a, "engine") + "/" + Text(a, "name")).is_object();
    if (type == "ze5_bucket") there = data_.Bucket(Text(a, "name")).is_object();
    if (type == "ze5_webhook") there = w7_.Webhook(id).is_object();
    if (type == "ze5_budget") there = w7_.Budget(id).is_object();
    // A revoked credential may stay on record and still counts as gone; only one that is not
    // revoked is a leftover. AnyActive below asks in the same sense.
    if (type == "ze5_credential") {
      const Json c = creds_.Stored(id);
      there = c.is_object() && !c.value("revoked", false);
    }
    if (type == "ze5_secret") there = secrets_.Stored(id).is_object();
    if (type == "ze5_keypair") there = keys_.Has(id);
    if (type == "ze5_cluster") there = factory_.Cluster(id).is_object();
    if (type == "ze5_asg") there = factory_.Asg(id).is_object();
    if (there) left(type, id + " is still on the platform");
  }
  // What no state holds: the helper objects a resource makes, and anything else left.
  if (const std::string lb_left = lbs_.Left(); !lb_left.empty()) left("ze5_loadbalancer", lb_left);
  // Needs no look at `out`, since the first pass never adds an entry for this type.
  if (!nat_.Empty()) left("ze5_nat_gateway", "a NAT gateway is left");
  // The general phrase is added only when the first pass has not already named an object under
  // that type, so that one leftover is not told twice. The lines below follow the same pattern.
  if (!compute_.Empty() && !out.count("ze5_server")) left("ze5_server", "compute objects are left");
  if (!edge_.Empty() && !out.count("ze5_edge_exposure")) left("ze5_edge_exposure", "edge objects are left");
  if (!dns_.Empty() && !out.count("ze5_dns_record")) left("ze5_dns_record", "DNS objects are left");
  if (!fips_.Empty() && !out.count("ze5_floating_ip")) left("ze5_floating_ip", "a floating IP is left");
  if (!groups_.Empty() && !out.count("ze5_security_group")) left("ze5_security_group", "a group or rule is left");
  if (!secrets_.Empty() && !out.count("ze5_secret")) left("ze5_secret", "a secret is left");
  if (creds_.AnyActive() && !out.count("ze5_credential")) left("ze5_credential", "an active credential is left");
  // The factory holds clusters and groups alike and Empty does not tell which is left, so an entry
  // for either type silences this line; without one, the remains are filed under the cluster.
  if (!factory_.Empty() && !out.count("ze5_cluster") && !out.count("ze5_asg")) left("ze5_cluster", "factory objects are left");
  if (!data_.Empty() && !out.count("ze5_database") && !out.count("ze5_bucket")) left("ze5_database", "data objects are left");
  // The same holds for webhooks and budgets, which share one store.
  if (!w7_.Empty() && !out.count("ze5_webhook") && !out.count("ze5_budget")) left("ze5_webhook", "events or billing objects are left");
  if (keys_.Size() != 0 && !out.count("ze5_keypair")) left("ze5_keypair", "a keypair is left");
  return out;
}

}  // namespace ze5::upgrade
