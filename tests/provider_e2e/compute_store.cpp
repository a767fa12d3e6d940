/*
 * Answers the compute and block-storage requests that the tests' host sends to the fake server,
 * from servers, volumes, snapshots and attachments held in memory. A request enters through the
 * closure made in Route, which takes mu_, applies overdue background changes and runs one handler;
 * a create also hands back a function that registers the routes of the new object. Tests reach the
 * same maps directly, under the same lock, to read them or to change them behind the client's
 * back. A volume's status ties the kinds together: attaching, detaching, snapshotting, extending
 * and deleting check or set it.
 */
#include "compute_store.h"

#include <algorithm>
#include <cstdio>

namespace ze5::e2e {
namespace {

using nlohmann::json;

// Handlers compare this header with exactly "2.52"; with another value, or none, tags are refused
// on input and left out of a server's GET.
constexpr const char* kMicroversionHeader = "X-OpenStack-Nova-API-Version";

// The services' fault bodies: the fault name wraps the message and the code.
fakes::Answer Fault(int status, const char* fault, const std::string& message) {
  // Fault(404, "itemNotFound", "x") gives {"itemNotFound":{"code":404,"message":"x"}}; the code in
  // the body repeats the HTTP status.
  return fakes::Answer(status, json{{fault, {{"code", status}, {"message", message}}}}.dump());
}
fakes::Answer NotFound(const std::string& message) { return Fault(404, "itemNotFound", message); }
fakes::Answer BadRequest(const std::string& message) { return Fault(400, "badRequest", message); }
fakes::Answer Conflict(const std::string& message) { return Fault(409, "conflictingRequest", message); }

// The path segment that follows `prefix` + "/".
std::string SegmentAfter(const std::string& path, const std::string& prefix) {
  // Needs at least one character after the slash, otherwise the result is empty. With prefix "/p",
  // the path "/p/srv-1/action" gives "srv-1", and "/p" or "/p/" gives "".
  if (path.size() <= prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0) return "";
  const std::string rest = path.substr(prefix.size() + 1);
  return rest.substr(0, rest.find('/'));
}

// The object under `key` of a JSON body; null when the body is not one.
json Wrapped(const std::string& body, const char* key) {
  // With exceptions turned off, malformed text parses to a discarded value, which is no object, so
  // the next check turns it into null as well and handlers answer 400 instead of throwing.
  json j = json::parse(body, nullptr, false);
  // The order of the tests matters: j is not const, so j[key] would insert a missing key and would
  // throw on a body that is an array or a string.
  if (!j.is_object() || !j.contains(key) || !j[key].is_object()) return nullptr;
  return j[key];
}

// contains comes first because [] on a const object must not be given a missing key. It is also
// false for a value that is no object, so array elements can be passed in unchecked.
bool IsText(const json& o, const char* key) { return o.contains(key) && o[key].is_string(); }

}  // namespace

// At the start there are routes just for the collections; those of a single object appear once it
// is created. The closures keep `this`, so the store must neither move nor go away while the
// server can still call them.
ComputeStore::ComputeStore(fakes::Server& api) : api_(api), flavors_{{"fl-small", "m1.small"}, {"fl-large", "m1.large"}} {
  Route("POST", kServers, &ComputeStore::CreateServer);
  Route("POST", kVolumes, &ComputeStore::CreateVolume);
  Route("POST", kSnapshots, &ComputeStore::CreateSnapshot);
  json list = json::array();
  for (const auto& [id, name] : flavors_) list.push_back({{"id", id}, {"name", name}, {"vcpus", 1}, {"ram", 2048}, {"disk", 20}});
  // This answer is rendered once and does not pass through Route: it takes no lock, applies no
  // pending change and would not show a later edit of flavors_.
  api_.On("GET", kFlavors, fakes::Answer(200, json{{"flavors", list}}.dump()));
}

// Wraps a member function as a server callback. The handler runs with mu_ held, so it may use the
// helpers that do not lock, but not the public accessors, which would take mu_ again.
void ComputeStore::Route(const std::string& method, const std::string& path, Handler h) {
  api_.On(method, path, [this, h](const fakes::Recorded& r) {
    Reply reply;
    {
      std::lock_guard lock(mu_);
      // Changes whose time has come are applied before the handler looks, so a polling client sees
      // them on its first request after the hold.
      Settle();
      reply = (this->*h)(r);
    }
    // The fake server runs handlers outside its own lock, so new routes may be added here.
    if (reply.serve) reply.serve();
    // The routes of a new object are registered by now, before the client can learn its id from
    // the answer and follow up with a request for it.
    return reply.answer;
  });
}

// The routes are not taken away when the server is deleted; each handler looks the id up again and
// answers 404 for one that is gone.
void ComputeStore::ServeServer(const std::string& id) {
  const std::string path = kServers + "/" + id;
  Route("GET", path, &ComputeStore::GetServer);
  Route("PUT", path, &ComputeStore::RenameServer);
  Route("DELETE", path, &ComputeStore::DeleteServer);
  Route("PUT", path + "/tags", &ComputeStore::SetTags);
  Route("POST", path + "/action", &ComputeStore::ServerAction);
  Route("POST", AttachmentsPath(id), &ComputeStore::Attach);
}

// The server id is part of the path, so the same volume attached to another server later gets its
// own pair of routes.
void ComputeStore::ServeAttachment(const std::string& server, const std::string& id) {
  const std::string path = AttachmentsPath(server) + "/" + id;
  Route("GET", path, &ComputeStore::GetAttachment);
  Route("DELETE", path, &ComputeStore::Detach);
}

void ComputeStore::ServeVolume(const std::string& id) {
  const std::string path = kVolumes + "/" + id;
  Route("GET", path, &ComputeStore::GetVolume);
  Route("PUT", path, &ComputeStore::UpdateVolume);
  Route("DELETE", path, &ComputeStore::DeleteVolume);
  Route("POST", path + "/action", &ComputeStore::VolumeAction);
}

void ComputeStore::ServeSnapshot(const std::string& id) {
  const std::string path = kSnapshots + "/" + id;
  Route("GET", path, &ComputeStore::GetSnapshot);
  Route("PUT", path, &ComputeStore::UpdateSnapshot);
  Route("DELETE", path, &ComputeStore::DeleteSnapshot);
}

// A counter instead of the wall clock: each call moves on one second, so two changes in a row
// never carry the same time. At a count of 3661 the time reads 01:01:01. The hours wrap after 24
// while the day stays fixed. Callers hold mu_, which guards clock_.
std::string ComputeStore::Tick() {
  char buf[32];
  ++clock_;
  std::snprintf(buf, sizeof buf, "2026-03-01T%02d:%02d:%02dZ", clock_ / 3600 % 24, clock_ / 60 % 60, clock_ % 60);
  return buf;
}

// ---- servers ----

json ComputeStore::ServerView(const json& s, bool with_tags) const {
  // Works on a copy, so that what is added or erased below stays out of the stored server.
  json v = s;
  // From microversion 2.47 on, the compute service names the flavor instead of giving its id.
  const auto f = flavors_.find(s["flavor_id"].get<std::string>());
  // A flavor id that is not in the table, which a test can set, shows as an empty original_name
  // instead of failing.
  v["flavor"] = {{"original_name", f == flavors_.end() ? "" : f->second}, {"vcpus", 1}, {"ram", 2048}, {"disk", 20}};
  v.erase("flavor_id");
  v.erase("old_flavor_id");
  // Floating addresses are looked up anew for each view and never stored, so a change on the
  // networking side shows at the next GET. The callback runs with mu_ held and must not call back
  // into this store.
  if (networking_.floating_on) {
    for (auto& [network, list] : v["addresses"].items()) {
      // A second array is built because appending to `list` inside its own loop would invalidate
      // the iteration. A fixed address with a floating one becomes two entries, the fixed one
      // first.
      json with = json::array();
      for (const json& a : list) {
        with.push_back(a);
        if (std::string fip = networking_.floating_on(a["addr"]); !fip.empty())
          with.push_back({{"addr", fip}, {"version", 4}, {"OS-EXT-IPS:type", "floating"}});
      }
      list = with;
    }
  }
  if (!with_tags) v.erase("tags");
  return v;
}

// Checks the body, the flavor and the use of tags before it takes an id, then stores the server in
// its boot status at once; there is no build phase unless a test sets one.
ComputeStore::Reply ComputeStore::CreateServer(const fakes::Recorded& r) {
  json in = Wrapped(r.body, "server");
  if (in.is_null() || !IsText(in, "name") || !IsText(in, "imageRef") || !IsText(in, "flavorRef"))
    return {BadRequest("Invalid input for field/attribute server."), {}};
  const std::string flavor = in["flavorRef"];
  if (!flavors_.count(flavor)) return {BadRequest("Flavor " + flavor + " could not be found."), {}};
  if (in.contains("tags") && r.Header(kMicroversionHeader) != "2.52")
    return {BadRequest("Additional properties are not allowed ('tags' was unexpected)"), {}};
  // The number is taken before the networks are checked, so a request refused there uses it up: if
  // that was srv-1, the next server is srv-2.
  const std::string id = "srv-" + std::to_string(++next_server_);
  json addresses = json::object();
  int n = 0;
  for (const json& net : in.value("networks", json::array())) {
    if (!IsText(net, "uuid")) return {BadRequest("Invalid input for field/attribute networks."), {}};
    // The third part counts the networks of this request and the last is the server's number: the
    // second network of srv-3 gets 10.0.2.3. Entries are keyed by uuid, so one sent twice keeps
    // just its later address.
    addresses[net["uuid"].get<std::string>()] = json::array(
        {{{"addr", "10.0." + std::to_string(++n) + "." + std::to_string(next_server_)}, {"version", 4},
          {"OS-EXT-IPS:type", "fixed"}}});
  }
  // Ports are announced after the loop has accepted the whole list, so a refused request leaves
  // none behind on the networking side.
  if (networking_.add_port)
    for (const auto& [network, list] : addresses.items()) networking_.add_port(id, list[0]["addr"]);
  const std::string now = Tick();
  // With a boot status of ERROR the create still answers 202; the client learns of the failure
  // when it reads the server.
  servers_[id] = {{"id", id},
                  {"name", in["name"]},
                  {"status", boot_status_},
                  {"key_name", in.contains("key_name") ? in["key_name"] : json()},
                  {"image", {{"id", in["imageRef"]}}},
                  {"flavor_id", flavor},
                  {"tags", in.value("tags", json::array())},
                  {"created", now},
                  {"updated", now},
                  {"addresses", addresses}};
  // The closure copies id because it runs after this function has returned and mu_ has been
  // released.
  return {fakes::Answer(202, json{{"server", {{"id", id}, {"adminPass", "x"}}}}.dump()), [this, id] { ServeServer(id); }};
}

ComputeStore::Reply ComputeStore::GetServer(const fakes::Recorded& r) {
  const std::string id = SegmentAfter(r.path, kServers);
  auto it = servers_.find(id);
  if (it == servers_.end()) return {NotFound("Instance " + id + " could not be found."), {}};
  const bool tags = r.Header(kMicroversionHeader) == "2.52";
  return {fakes::Answer(200, json{{"server", ServerView(it->second, tags)}}.dump()), {}};
}

// Applies the name and ignores other keys. The answer leaves tags out whatever version was asked
// for.
ComputeStore::Reply ComputeStore::RenameServer(const fakes::Recorded& r) {
  const std::string id = SegmentAfter(r.path, kServers);
  auto it = servers_.find(id);
  if (it == servers_.end()) return {NotFound("Instance " + id + " could not be found."), {}};
  json in = Wrapped(r.body, "server");
  if (in.is_null() || !IsText(in, "name")) return {BadRequest("Invalid input for field/attribute server."), {}};
  it->second["name"] = in["name"];
  it->second["updated"] = Tick();
  return {fakes::Answer(200, json{{"server", ServerView(it->second, false)}}.dump()), {}};
}

// Replaces the whole tag list; an empty array clears it. The checks run from id to version to
// status to body, and a request without the right version gets a 404, as if the path did not
// exist.
ComputeStore::Reply ComputeStore::SetTags(const fakes::Recorded& r) {
  const std::string id = SegmentAfter(r.path, kServers);
  auto it = servers_.find(id);
  if (it == servers_.end()) return {NotFound("Instance " + id + " could not be found."), {}};
  if (r.Header(kMicroversionHeader) != "2.52") return {NotFound("The resource could not be found."), {}};
  // A server in VERIFY_RESIZE is refused with a 409, so a client that changes flavor and tags
  // together must confirm the resize before it sends the tags.
  if (it->second["status"] != "ACTIVE" && it->second["status"] != "SHUTOFF")
    return {Conflict("Cannot 'update tags' instance " + id + " while it is in vm_state " +
                     it->second["status"].get<std::string>()),
            {}};
  json in = json::parse(r.body, nullptr, false);
  if (!in.is_object() || !in.contains("tags") || !in["tags"].is_array())
    return {BadRequest("Invalid input for field/attribute tags."), {}};
  // Collected aside and stored after the loop, so a bad entry leaves the old tags untouched.
  // Repeats are dropped and the first kept: a, b, a becomes a, b.
  json tags = json::array();
  for (const json& t : in["tags"]) {
    if (!t.is_string()) return {BadRequest("Invalid input for field/attribute tags."), {}};
    if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
  }
  it->second["tags"] = tags;
  it->second["updated"] = Tick();
  return {fakes::Answer(200, json{{"tags", tags}}.dump()), {}};
}

// resize: ACTIVE → VERIFY_RESIZE at once, on the new flavor; confirmResize: back to ACTIVE.
ComputeStore::Reply ComputeStore::ServerAction(const fakes::Recorded& r) {
  const std::string id = SegmentAfter(r.path, kServers);
  auto it = servers_.find(id);
  if (it == servers_.end()) return {NotFound("Instance " + id + " could not be found."), {}};
  // A reference into the map, so the assignments below change the stored server.
  json& s = it->second;
  json in = json::parse(r.body, nullptr, false);
  if (in.is_object() && in.contains("resize")) {
    const json& resize = in["resize"];
    if (!resize.is_object() || !IsText(resize, "flavorRef"))
      return {BadRequest("Invalid input for field/attribute resize."), {}};
    // This also refuses a second resize while the first still waits for its confirmation.
    if (s["status"] != "ACTIVE")
      return {Conflict("Cannot 'resize' instance " + id + " while it is in vm_state " + s["status"].get<std::string>()),
              {}};
    const std::string flavor = resize["flavorRef"];
    if (!flavors_.count(flavor)) return {BadRequest("Flavor " + flavor + " could not be found."), {}};
    if (flavor == s["flavor_id"]) return {BadRequest("When resizing, instances must change flavor!"), {}};
    // Kept for the store's own record; ServerView strips it from what clients see.
    s["old_flavor_id"] = s["flavor_id"];
    s["flavor_id"] = flavor;
    s["status"] = "VERIFY_RESIZE";
    s["updated"] = Tick();
    return {fakes::Answer(202), {}};
  }
  // The key must be there with an explicit null, as in {"confirmResize":null}; another value falls
  // through to the 400 at the end.
  if (in.is_object() && in.contains("confirmResize") && in["confirmResize"].is_null()) {
    if (s["status"] != "VERIFY_RESIZE")
      return {Conflict("Cannot 'confirmResize' instance " + id + " while it is in vm_state " +
                       s["status"].get<std::string>()),
              {}};
    s["status"] = "ACTIVE";
    s["updated"] = Tick();
    return {fakes::Answer(204), {}};
  }
  return {BadRequest("There is no such action."), {}};
}

// The status is not looked at, so a server in ERROR or halfway through a resize can be deleted
// too.
ComputeStore::Reply ComputeStore::DeleteServer(const fakes::Recorded& r) {
  const std::string id = SegmentAfter(r.path, kServers);
  if (servers_.erase(id) == 0) return {NotFound("Instance " + id + " could not be found."), {}};
  // Frees the server's volumes. Without this they would stay in-use and DeleteVolume would refuse
  // them for good.
  RemoveAttachments(id);
  if (networking_.drop_ports) networking_.drop_ports(id);
  return {fakes::Answer(204), {}};
}

// ---- attachments ----

ComputeStore::Reply ComputeStore::Attach(const fakes::Recorded& r) {
  // Both ends of the link are written here: the entry under the server and the volume's status and
  // list. Detach, RemoveAttachments and DropAttachment undo both.
  const std::string server = SegmentAfter(r.path, kServers);
  if (!servers_.count(server)) return {NotFound("Instance " + server + " could not be found."), {}};
  json in = Wrapped(r.body, "volumeAttachment");
  if (in.is_null() || !IsText(in, "volumeId")) return {BadRequest("Invalid input for field/attribute volumeAttachment."), {}};
  const std::string volume = in["volumeId"];
  auto v = volumes_.find(volume);
  if (v == volumes_.end()) return {NotFound("Volume " + volume + " could not be found."), {}};
  // An attached volume is in-use and stops here, which keeps it from being attached to a second
  // server.
  if (v->second["status"] != "available")
    return {BadRequest("Invalid volume: Volume status must be available or downloading to reserve, but the current "
                       "status is " + v->second["status"].get<std::string>() + "."),
            {}};
  std::string device = in.value("device", std::string());
  // Without a requested name the letter follows from how many volumes the server already has: none
  // gives /dev/vdb, one gives /dev/vdc. The lookup may create an empty entry for the server, which
  // the store into attachments_ below fills.
  if (device.empty()) device = "/dev/vd" + std::string(1, static_cast<char>('b' + attachments_[server].size()));
  // The attachment's id is the volume's id, so attachment paths end in the volume id.
  const json att = {{"id", volume}, {"volumeId", volume}, {"serverId", server}, {"device", device}};
  attachments_[server][volume] = att;
  v->second["status"] = "in-use";
  v->second["attachments"] = json::array({{{"server_id", server}, {"attachment_id", volume}, {"device", device}}});
  return {fakes::Answer(200, json{{"volumeAttachment", att}}.dump()), [this, server, volume] { ServeAttachment(server, volume); }};
}

ComputeStore::Reply ComputeStore::GetAttachment(const fakes::Recorded& r) {
  const std::string server = SegmentAfter(r.path, kServers);
  // The server id has to be read first, since it is part of the prefix that the attachment id
  // follows.
  const std::string id = SegmentAfter(r.path, AttachmentsPath(server));
  if (!servers_.count(server)) return {NotFound("Instance " + server + " could not be found."), {}};
  auto s = attachments_.find(server);
  if (s == attachments_.end() || !s->second.count(id))
    return {NotFound("Volume " + id + " is not attached to " + server), {}};
  return {fakes::Answer(200, json{{"volumeAttachment", s->second[id]}}.dump()), {}};
}

ComputeStore::Reply ComputeStore::Detach(const fakes::Recorded& r) {
  const std::string server = SegmentAfter(r.path, kServers);
  const std::string id = SegmentAfter(r.path, AttachmentsPath(server));
  if (!servers_.count(server)) return {NotFound("Instance " + server + " could not be found."), {}};
  auto s = attachments_.find(server);
  // The erase is both test and action: it returns 0 when this volume is not attached, and nothing
  // has changed then.
  if (s == attachments_.end() || s->second.erase(id) == 0)
    return {NotFound("Volume " + id + " is not attached to " + server), {}};
  // An empty inner map must not stay behind, because Empty() looks at whether attachments_ itself
  // has entries.
  if (s->second.empty()) attachments_.erase(s);
  FreeVolume(id);
  return {fakes::Answer(202), {}};
}

// Callers hold mu_ and have removed, or are about to remove, the attachment entry. A volume that
// is gone is skipped, as happens when DropVolume took it while attached. Attach writes a list of
// one entry, so clearing the list is enough.
void ComputeStore::FreeVolume(const std::string& volume) {
  auto v = volumes_.find(volume);
  if (v == volumes_.end()) return;
  v->second["status"] = "available";
  v->second["attachments"] = json::array();
}

// Drops what is attached to a server on its way out; having nothing attached is a normal case.
// Callers hold mu_.
void ComputeStore::RemoveAttachments(const std::string& server) {
  auto s = attachments_.find(server);
  if (s == attachments_.end()) return;
  for (const auto& [volume, att] : s->second) FreeVolume(volume);
  attachments_.erase(s);
}

// ---- volumes and snapshots ----

ComputeStore::Reply ComputeStore::Show(const Objects& objects, const std::string& prefix, const char* key,
                                       const char* noun, const fakes::Recorded& r) {
  // Shared by volumes and snapshots: `key` wraps the object in the answer and `noun` begins the
  // 404 message.
  const std::string id = SegmentAfter(r.path, prefix);
  auto it = objects.find(id);
  if (it == objects.end()) return {NotFound(std::string(noun) + " " + id + " could not be found."), {}};
  return {fakes::Answer(200, json{{key, it->second}}.dump()), {}};
}

// PUT of a name and a description, each changed only when sent.
ComputeStore::Reply ComputeStore::Describe(Objects& objects, const std::string& prefix, const char* key,
                                           const char* noun, const fakes::Recorded& r) {
  const std::string id = SegmentAfter(r.path, prefix);
  auto it = objects.find(id);
  if (it == objects.end()) return {NotFound(std::string(noun) + " " + id + " could not be found."), {}};
  json in = Wrapped(r.body, key);
  if (in.is_null()) return {BadRequest("Missing required element '" + std::string(key) + "' in request body."), {}};
  // Values are stored as sent, so an explicit null clears the description, while a missing key
  // leaves it as it was.
  if (in.contains("name")) it->second["name"] = in["name"];
  if (in.contains("description")) it->second["description"] = in["description"];
  return {fakes::Answer(200, json{{key, it->second}}.dump()), {}};
}

ComputeStore::Reply ComputeStore::CreateVolume(const fakes::Recorded& r) {
  json in = Wrapped(r.body, "volume");
  // The type is tested before get<long>, so a size of "10" or 1.5 is refused with the same 400 as
  // 0 or -1.
  if (in.is_null() || !IsText(in, "name") || !in.contains("size") || !in["size"].is_number_integer() ||
      in["size"].get<long>() < 1)
    return {BadRequest("Invalid input received: volume size must be a positive integer"), {}};
  const std::string id = "vol-" + std::to_string(++next_volume_);
  // The volume is available from the start, so a client can attach it right after the create.
  volumes_[id] = {{"id", id},
                  {"name", in["name"]},
                  {"status", "available"},
                  {"size", in["size"]},
                  {"volume_type", in.value("volume_type", std::string("standard"))},
                  {"availability_zone", in.value("availability_zone", std::string("nova"))},
                  {"description", in.contains("description") ? in["description"] : json()},
                  {"bootable", "false"},
                  {"created_at", Tick()},
                  {"attachments", json::array()}};
  return {fakes::Answer(202, json{{"volume", volumes_[id]}}.dump()), [this, id] { ServeVolume(id); }};
}

ComputeStore::Reply ComputeStore::GetVolume(const fakes::Recorded& r) {
  return Show(volumes_, kVolumes, "volume", "Volume", r);
}

ComputeStore::Reply ComputeStore::UpdateVolume(const fakes::Recorded& r) {
  return Describe(volumes_, kVolumes, "volume", "Volume", r);
}

// os-extend only grows, and settles at once in the volume's status before the extend.
ComputeStore::Reply ComputeStore::VolumeAction(const fakes::Recorded& r) {
  const std::string id = SegmentAfter(r.path, kVolumes);
  auto it = volumes_.find(id);
  if (it == volumes_.end()) return {NotFound("Volume " + id + " could not be found."), {}};
  // Wrapped gives null for a body with another action, which therefore ends in the 400 below.
  json extend = Wrapped(r.body, "os-extend");
  if (extend.is_null() || !extend.contains("new_size") || !extend["new_size"].is_number_integer())
    return {BadRequest("Invalid request to extend volume."), {}};
  if (it->second["status"] != "available" && it->second["status"] != "in-use")
    return {BadRequest("Volume " + id + " status must be available or in-use to extend, but current status is: " +
                       it->second["status"].get<std::string>()),
            {}};
  // Strictly greater: a volume of 10 can go to 11, while 10 again or 9 is refused.
  if (extend["new_size"].get<long>() <= it->second["size"].get<long>())
    return {BadRequest("Invalid input received: New size for extend must be greater than current size."), {}};
  it->second["size"] = extend["new_size"];
  return {fakes::Answer(202), {}};
}

// Refused while the volume is attached or has snapshots, with the service's own wording.
ComputeStore::Reply ComputeStore::DeleteVolume(const fakes::Recorded& r) {
  const std::string id = SegmentAfter(r.path, kVolumes);
  auto it = volumes_.find(id);
  if (it == volumes_.end()) return {NotFound("Volume " + id + " could not be found."), {}};
  // Snapshots keep the id of their volume and the volume knows nothing of them, so they are
  // searched here.
  const bool has_snapshots = std::any_of(snapshots_.begin(), snapshots_.end(),
                                         [&](const auto& s) { return s.second["volume_id"] == id; });
  // An attached volume fails on its in-use status. Both reasons give the same 400, so a client can
  // retry on this message until the snapshot or attachment is gone.
  if (it->second["status"] != "available" || has_snapshots)
    return {BadRequest("Invalid volume: Volume status must be available or error or error_restoring or "
                       "error_extending or error_managing and must not be migrating, attached, belong to a "
                       "group, have snapshots or be disassociated from snapshots after volume transfer."),
            {}};
  volumes_.erase(it);
  return {fakes::Answer(202), {}};
}

ComputeStore::Reply ComputeStore::CreateSnapshot(const fakes::Recorded& r) {
  json in = Wrapped(r.body, "snapshot");
  if (in.is_null() || !IsText(in, "volume_id") || !IsText(in, "name"))
    return {BadRequest("Invalid input for field/attribute snapshot."), {}};
  const std::string volume = in["volume_id"];
  auto v = volumes_.find(volume);
  if (v == volumes_.end()) return {NotFound("Volume " + volume + " could not be found."), {}};
  // A volume in use needs "force":true. With it the status is not considered at all.
  if (v->second["status"] != "available" && in.value("force", false) != true)
    return {BadRequest("Invalid volume: Volume " + volume + " status must be available, but current status is: " +
                       v->second["status"].get<std::string>() + "."),
            {}};
  const std::string id = "snap-" + std::to_string(++next_snapshot_);
  // The size is copied now, so extending the volume later leaves the snapshot's size alone.
  snapshots_[id] = {{"id", id},
                    {"name", in["name"]},
                    {"description", in.contains("description") ? in["description"] : json()},
                    {"volume_id", volume},
                    {"status", "available"},
                    {"size", v->second["size"]},
                    {"created_at", Tick()}};
  return {fakes::Answer(202, json{{"snapshot", snapshots_[id]}}.dump()), [this, id] { ServeSnapshot(id); }};
}

ComputeStore::Reply ComputeStore::GetSnapshot(const fakes::Recorded& r) {
  return Show(snapshots_, kSnapshots, "snapshot", "Snapshot", r);
}

ComputeStore::Reply ComputeStore::UpdateSnapshot(const fakes::Recorded& r) {
  return Describe(snapshots_, kSnapshots, "snapshot", "Snapshot", r);
}

ComputeStore::Reply ComputeStore::DeleteSnapshot(const fakes::Recorded& r) {
  const std::string id = SegmentAfter(r.path, kSnapshots);
  // An unknown id skips this check and gets its 404 from the erase below; a snapshot that is
  // already deleting gets a 400.
  if (auto it = snapshots_.find(id); it != snapshots_.end() && it->second["status"] != "available")
    return {BadRequest("Invalid snapshot: Snapshot status must be available or error or error_deleting, but it is " +
                       it->second["status"].get<std::string>() + "."),
            {}};
  if (snapshots_.erase(id) == 0) return {NotFound("Snapshot " + id + " could not be found."), {}};
  return {fakes::Answer(202), {}};
}

// ---- what tests see and do ----

void ComputeStore::Settle() {
  // No timer runs: an overdue change waits for the next request that passes through Route. The
  // test accessors do not call this, so until then they still show the old state.
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < later_.size();) {
    if (later_[i].first > now) {
      ++i;
      continue;
    }
    // The function is moved out and its entry erased before it runs, because it could add to
    // later_ and move the elements. The index stays, as the next entry has slid into its place.
    // With due, not due, due, the first and third run and the second remains.
    auto then = std::move(later_[i].second);
    later_.erase(later_.begin() + static_cast<std::ptrdiff_t>(i));
    then();
  }
}

// Callers hold mu_. Entries stay in the order they were added, not by due time; a hold of 0 is
// applied by the next routed request.
void ComputeStore::Later(std::chrono::milliseconds hold, std::function<void()> then) {
  later_.emplace_back(std::chrono::steady_clock::now() + hold, std::move(then));
}

// The server shows RESIZE for `hold`, then VERIFY_RESIZE on the new flavor, where it waits for a
// confirmResize. An unknown id throws from at().
void ComputeStore::ResizeElsewhere(const std::string& server, const std::string& flavor,
                                   std::chrono::milliseconds hold) {
  std::lock_guard lock(mu_);
  servers_.at(server)["status"] = "RESIZE";
  Later(hold, [this, server, flavor] {
    // Looked up again because the server may have been deleted during the hold. The closure runs
    // inside Settle with mu_ already held, so it takes no lock.
    auto it = servers_.find(server);
    if (it == servers_.end()) return;
    it->second["old_flavor_id"] = it->second["flavor_id"];
    it->second["flavor_id"] = flavor;
    it->second["status"] = "VERIFY_RESIZE";
    it->second["updated"] = Tick();
  });
}

void ComputeStore::ExtendElsewhere(const std::string& volume, std::int64_t size, std::chrono::milliseconds hold) {
  std::lock_guard lock(mu_);
  json& v = volumes_.at(volume);
  // Remembered so that an attached volume returns to in-use and not to available. While it shows
  // extending, an extend or a delete gets a 400.
  const std::string before = v["status"];
  v["status"] = "extending";
  Later(hold, [this, volume, size, before] {
    auto it = volumes_.find(volume);
    if (it == volumes_.end()) return;
    it->second["size"] = size;
    it->second["status"] = before;
  });
}

// GET shows deleting during the hold and 404 afterwards. If the volume is gone by then, the erase
// does nothing.
void ComputeStore::DeleteVolumeElsewhere(const std::string& volume, std::chrono::milliseconds hold) {
  std::lock_guard lock(mu_);
  volumes_.at(volume)["status"] = "deleting";
  Later(hold, [this, volume] { volumes_.erase(volume); });
}

// Until the hold is over the snapshot still counts for DeleteVolume, so its volume cannot be
// deleted before then.
void ComputeStore::DeleteSnapshotElsewhere(const std::string& snapshot, std::chrono::milliseconds hold) {
  std::lock_guard lock(mu_);
  snapshots_.at(snapshot)["status"] = "deleting";
  Later(hold, [this, snapshot] { snapshots_.erase(snapshot); });
}

// The server stays in the map: GET still answers 200 with this status, and Empty() stays false.
void ComputeStore::SoftDeleteServer(const std::string& server) {
  std::lock_guard lock(mu_);
  servers_.at(server)["status"] = "SOFT_DELETED";
}

// Applies to servers created from now on; existing ones keep their status.
void ComputeStore::SetBootStatus(std::string status) {
  std::lock_guard lock(mu_);
  boot_status_ = std::move(status);
}

// The callbacks are called with mu_ held. Servers created earlier are not announced to add_port.
void ComputeStore::UseNetworking(Networking networking) {
  std::lock_guard lock(mu_);
  networking_ = std::move(networking);
}

// `key` names a stored field, so the flavor is changed through flavor_id; a stored "flavor" would
// be overwritten in the view. The updated time does not move.
void ComputeStore::ChangeServer(const std::string& id, const std::string& key, json value) {
  std::lock_guard lock(mu_);
  servers_.at(id)[key] = std::move(value);
}

void ComputeStore::ChangeVolume(const std::string& id, const std::string& key, json value) {
  std::lock_guard lock(mu_);
  volumes_.at(id)[key] = std::move(value);
}

void ComputeStore::AddAddress(const std::string& server, const std::string& network, const std::string& address) {
  std::lock_guard lock(mu_);
  json& s = servers_.at(server);
  // For a network the server is not yet on, [] creates a null entry and push_back turns it into an
  // array.
  s["addresses"][network].push_back({{"addr", address}, {"version", 4}, {"OS-EXT-IPS:type", "fixed"}});
  s["updated"] = Tick();
}

void ComputeStore::FinishBoots() {
  std::lock_guard lock(mu_);
  // Picks servers by comparing with the current boot status, so that must be reset after the loop.
  // With BUILD set, those in BUILD become ACTIVE while one in ERROR stays.
  for (auto& [id, server] : servers_)
    if (server.value("status", "") == boot_status_) server["status"] = "ACTIVE";
  boot_status_ = "ACTIVE";
}

// Shows tags whatever the version, and gives null for an unknown id. The result is a copy that
// later requests do not change.
json ComputeStore::Server(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = servers_.find(id);
  return it == servers_.end() ? json() : ServerView(it->second, true);
}

json ComputeStore::Volume(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = volumes_.find(id);
  return it == volumes_.end() ? json() : it->second;
}

json ComputeStore::Snapshot(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = snapshots_.find(id);
  return it == snapshots_.end() ? json() : it->second;
}

json ComputeStore::Attachment(const std::string& server, const std::string& id) const {
  std::lock_guard lock(mu_);
  auto s = attachments_.find(server);
  if (s == attachments_.end()) return json();
  auto a = s->second.find(id);
  return a == s->second.end() ? json() : a->second;
}

// Frees the server's volumes as a real delete would, but does not call drop_ports.
void ComputeStore::DropServer(const std::string& id) {
  std::lock_guard lock(mu_);
  servers_.erase(id);
  RemoveAttachments(id);
}

// Checks neither status nor snapshots and leaves an attachment entry in place, which keeps Empty()
// false until that is removed as well.
void ComputeStore::DropVolume(const std::string& id) {
  std::lock_guard lock(mu_);
  volumes_.erase(id);
}

// Sets the size as given, without comparing it with the old one, and ignores an unknown id.
void ComputeStore::GrowVolume(const std::string& id, int size_gb) {
  std::lock_guard lock(mu_);
  if (auto it = volumes_.find(id); it != volumes_.end()) it->second["size"] = size_gb;
}

void ComputeStore::DropSnapshot(const std::string& id) {
  std::lock_guard lock(mu_);
  snapshots_.erase(id);
}

// The same steps as Detach, but an attachment that does not exist is passed over in silence.
void ComputeStore::DropAttachment(const std::string& server, const std::string& id) {
  std::lock_guard lock(mu_);
  auto s = attachments_.find(server);
  if (s == attachments_.end() || s->second.erase(id) == 0) return;
  if (s->second.empty()) attachments_.erase(s);
  FreeVolume(id);
}

std::vector<std::string> ComputeStore::ServerIDs() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, server] : servers_) out.push_back(id);
  return out;
}

// Changes still waiting in later_ do not count, but an object that one of them is yet to erase
// does.
bool ComputeStore::Empty() const {
  std::lock_guard lock(mu_);
  return servers_.empty() && volumes_.empty() && snapshots_.empty() && attachments_.empty();
}

}  // namespace ze5::e2e
