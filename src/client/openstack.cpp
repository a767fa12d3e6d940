// Compute operations (servers, keypairs, flavors) and the image list, with their records; the
// list query encoding the OpenStack operations share.
#include "client/openstack.h"
#include "client/openstack_request.h"
#include "sdk/runtime/url.h"

namespace ze5::client {

using openstack::IntField;
using openstack::Seg;

namespace {

// What the server and keypair resources and the server waits act on. A keypair is its name (a
// get may leave its public key out); the create's answer is checked for its identity only, the
// resource tells an answer without the name apart.
constexpr Need kServerNeeds[] = {{"id", Kind::Text}, {"name", Kind::Text}, {"status", Kind::Text}};
constexpr Shape kServerShape{"server", "id", kServerNeeds};
constexpr Need kKeypairNeeds[] = {{"name", Kind::Text}};
constexpr Shape kKeypairShape{"keypair", "name", kKeypairNeeds};
constexpr Shape kKeypairMade{"keypair", "name", {}};

// Paths are relative to the OpenStack proxy: the first segment names the service, and there is no
// leading slash.
constexpr const char* kServers = "compute/v2.1/servers";
constexpr const char* kKeypairs = "compute/v2.1/os-keypairs";

// Wraps each value in an object of its own, keeping order and duplicates: key "uuid" with values
// "a" and "b" gives [{"uuid":"a"},{"uuid":"b"}]. An empty list gives [], which ServerCreate avoids
// sending by testing for emptiness first.
Json ObjectsWith(const char* key, const std::vector<std::string>& values) {
  Json list = Json::array();
  for (const auto& v : values) {
    Json o = Json::object();
    o[key] = v;
    list.push_back(std::move(o));
  }
  return list;
}

}  // namespace

std::string EncodeQuery(const QueryValues& query) { return ze5api::EncodeQuery(query); }

// The plain delete for a collection's item. `what` is the noun for the id check only, so "volume"
// is checked as "volume id"; it never reaches the path.
Status Client::openstackDelete(const Context& ctx, std::string_view collection, std::string_view id,
                               std::string_view what) const {
  if (auto st = RequireID(std::string(what) + " id", id); !st) return st;
  return OpenStack(ctx, "DELETE", Seg(collection, id));
}

// With the key "name" holding "a", "compute/v2.1/servers/detail" becomes
// "compute/v2.1/servers/detail?name=a"; an empty query leaves the path untouched. The path must
// not carry a "?" already, since one is always put in front of the pairs.
std::string openstack::WithQuery(std::string path, const QueryValues& query) {
  // A key without values adds no pair, but still counts as a key for the "?".
  if (!query.empty()) path += "?" + EncodeQuery(query);
  return path;
}

// A null pointer stands for an absent key. Kinds are tested before each get, so a number, an array
// or an object whose "id" is not text gives "" instead of a decoding error.
std::string idFromRef(const Json* raw) {
  if (!raw || raw->is_null()) return "";
  if (raw->is_string()) return raw->get<std::string>();
  if (raw->is_object()) {
    auto id = raw->find("id");
    if (id != raw->end() && id->is_string()) return id->get<std::string>();
  }
  return "";
}

void from_json(const Json& j, ServerAddress& v) {
  RequireObject(j, "ServerAddress");
  Field(j, "addr", v.Address);
  Field(j, "OS-EXT-IPS:type", v.Type);
  IntField(j, "version", v.Version);
}

void from_json(const Json& j, Server& v) {
  RequireObject(j, "Server");
  // Field leaves its target alone when a key is absent, so a reused record would otherwise keep
  // values of an earlier decode, FlavorName among them.
  v = Server{};
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "status", v.Status);
  Field(j, "key_name", v.KeyName);
  Field(j, "tags", v.Tags);
  Field(j, "created", v.Created);
  Field(j, "updated", v.Updated);
  Field(j, "addresses", v.Addresses);
  // "image" and "flavor" come as a bare id, an object with "id", or (flavor, newer compute
  // versions) an object that only names the flavor; they never fail the decoding.
  const Json* image = nullptr;
  // Both pointers refer into `j` and are null when the key is absent, which idFromRef accepts.
  const Json* flavor = nullptr;
  if (auto it = j.find("image"); it != j.end()) image = &*it;
  if (auto it = j.find("flavor"); it != j.end()) flavor = &*it;
  v.ImageID = idFromRef(image);
  v.FlavorID = idFromRef(flavor);
  // The name is taken only when no id was found, so a filled FlavorName tells ServerGet that the
  // id still has to be looked up.
  if (v.FlavorID.empty() && flavor && flavor->is_object()) {
    auto name = flavor->find("original_name");
    if (name != flavor->end() && name->is_string()) v.FlavorName = name->get<std::string>();
  }
}

void from_json(const Json& j, Keypair& v) {
  RequireObject(j, "Keypair");
  Field(j, "name", v.Name);
  Field(j, "public_key", v.PublicKey);
  Field(j, "fingerprint", v.Fingerprint);
  Field(j, "type", v.Type);
}

void from_json(const Json& j, Image& v) {
  RequireObject(j, "Image");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "status", v.Status);
  Field(j, "visibility", v.Visibility);
  IntField(j, "size", v.SizeBytes);
  IntField(j, "min_disk", v.MinDiskGB);
  IntField(j, "min_ram", v.MinRAMMB);
  Field(j, "created_at", v.CreatedAt);
  Field(j, "tags", v.Tags);
}

void from_json(const Json& j, Flavor& v) {
  RequireObject(j, "Flavor");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  IntField(j, "vcpus", v.VCPUs);
  IntField(j, "ram", v.RAMMB);
  IntField(j, "disk", v.DiskGB);
}

// Starts a server and returns the record from the create's answer. Optional arguments that are
// empty are left out of the body altogether, so the service sees an absent key and not an empty
// value. Networks go out as "uuid" objects and security groups as "name" objects, while tags are a
// plain list of strings.
Result<Server> Client::ServerCreate(const Context& ctx, std::string_view name, std::string_view imageRef,
                                    std::string_view flavorRef, std::string_view keyName, std::string_view userData,
                                    const std::vector<std::string>& networks, const std::vector<std::string>& tags,
                                    const std::vector<std::string>& securityGroups) const {
  Json server = Json::object();
  server["name"] = name;
  if (!imageRef.empty()) server["imageRef"] = imageRef;
  if (!flavorRef.empty()) server["flavorRef"] = flavorRef;
  if (!keyName.empty()) server["key_name"] = keyName;
  if (!userData.empty()) server["user_data"] = userData;  // sent as given; the caller encodes it
  if (!networks.empty()) server["networks"] = ObjectsWith("uuid", networks);
  if (!securityGroups.empty()) server["security_groups"] = ObjectsWith("name", securityGroups);
  // Tags at create need compute microversion 2.52; without tags the default version is used.
  if (!tags.empty()) server["tags"] = tags;
  // The JSON library reads a braced list of pairs that start with a string as an object, so this
  // is {"server": {...}} and not an array.
  const Json body = {{"server", std::move(server)}};
  Server out;
  if (auto st = openstackMV(ctx, "POST", kServers, &body, IntoKey("server", out), !tags.empty()); !st) {
    return Fail(st.error());
  }
  // The envelope is decoded without a shape, so the identity is checked here; without it the
  // server could not be read, waited for or deleted.
  if (out.ID.empty()) return Fail(NoIDError("server"));
  return out;
}

// Reads one server, checked against kServerShape and the id asked for. The last argument asks for
// the newer compute version, whose flavor object may carry a name but no id; the second step then
// fills FlavorID through an extra FlavorList request. If no flavor has that name, FlavorID stays
// empty and FlavorName still holds it.
Result<Server> Client::ServerGet(const Context& ctx, std::string_view id) const {
  if (auto st = RequireID("server id", id); !st) return Fail(st.error());
  Server s;
  if (auto st = openstackMV(ctx, "GET", Seg(kServers, id), nullptr, IntoShaped("server", s, kServerShape, std::string(id)),
                            true);
      !st) {
    return Fail(st.error());
  }
  if (s.FlavorID.empty() && !s.FlavorName.empty()) {
    // A server that names its flavor only: take the id of the first flavor of exactly that
    // name. The lookup is a courtesy; its failure leaves the id empty.
    if (auto flavors = FlavorList(ctx)) {
      for (const auto& f : *flavors) {
        // The comparison is exact, case included, and with duplicate names the first in the
        // service's order wins.
        if (f.Name == s.FlavorName) {
          s.FlavorID = f.ID;
          break;
        }
      }
    }
  }
  return s;
}

// Sends the name alone, so the server's other properties stay as they are. The updated record is
// not returned; a caller that needs it reads the server again.
Status Client::ServerRename(const Context& ctx, std::string_view id, std::string_view name) const {
  if (auto st = RequireID("server id", id); !st) return st;
  const Json body = {{"server", {{"name", name}}}};
  return openstackMV(ctx, "PUT", Seg(kServers, id), &body, {}, false);
}

// Replaces the server's whole tag set, so tags missing from `tags` are removed. To add one, pass
// the existing tags along with it.
Status Client::ServerSetTags(const Context& ctx, std::string_view id, const std::vector<std::string>& tags) const {
  if (auto st = RequireID("server id", id); !st) return st;
  Json body = Json::object();
  // Made before the loop so that an empty `tags` sends {"tags":[]}, which clears the set, and not
  // a body without the key.
  body["tags"] = Json::array();
  for (const auto& t : tags) body["tags"].push_back(t);
  return openstackMV(ctx, "PUT", Seg(kServers, id) + "/tags", &body, {}, true);
}

// Only starts the resize. The service works on it after answering, and the server then waits in a
// state of its own until ServerConfirmResize or ServerRevertResize settles it.
Status Client::ServerResize(const Context& ctx, std::string_view id, std::string_view flavorRef) const {
  if (auto st = RequireID("server id", id); !st) return st;
  const Json body = {{"resize", {{"flavorRef", flavorRef}}}};
  return openstackMV(ctx, "POST", Seg(kServers, id) + "/action", &body, {}, false);
}

// Keeps the new flavor and ends the resize; afterwards ServerRevertResize can no longer bring the
// old one back.
Status Client::ServerConfirmResize(const Context& ctx, std::string_view id) const {
  if (auto st = RequireID("server id", id); !st) return st;
  Json body = Json::object();
  // The action is named by its key and takes no arguments, so the body is {"confirmResize":null};
  // the key must be present even though its value is null.
  body["confirmResize"] = nullptr;
  return openstackMV(ctx, "POST", Seg(kServers, id) + "/action", &body, {}, false);
}

// The other way to end a resize: the server goes back to the flavor it had before. The body
// follows the same pattern as the confirm's, with the action as a key set to null.
Status Client::ServerRevertResize(const Context& ctx, std::string_view id) const {
  if (auto st = RequireID("server id", id); !st) return st;
  Json body = Json::object();
  body["revertResize"] = nullptr;
  return openstackMV(ctx, "POST", Seg(kServers, id) + "/action", &body, {}, false);
}

// Success means the service took the request; the server can still show up in reads until its
// removal is done.
Status Client::ServerDelete(const Context& ctx, std::string_view id) const {
  if (auto st = RequireID("server id", id); !st) return st;
  return openstackMV(ctx, "DELETE", Seg(kServers, id), nullptr, {}, false);
}

// Lists servers with their full records, since "/detail" gives more than ids and names. Flavor
// names are not resolved here as in ServerGet, so an entry may have an empty FlavorID and only a
// FlavorName.
Result<std::vector<Server>> Client::ServerList(const Context& ctx, const QueryValues& query) const {
  std::vector<Server> out;
  if (auto st = openstackMV(ctx, "GET", openstack::WithQuery(std::string(kServers) + "/detail", query), nullptr,
                            IntoKey("servers", out), true);
      !st) {
    return Fail(st.error());
  }
  return out;
}

Result<Keypair> Client::KeypairCreate(const Context& ctx, std::string_view name, std::string_view publicKey) const {
  const Json body = {{"keypair", {{"name", name}, {"public_key", publicKey}}}};
  Keypair out;
  // The name sent is also the identity the answer is checked against, as the service keys keypairs
  // by name.
  if (auto st = openstackMV(ctx, "POST", kKeypairs, &body, IntoShaped("keypair", out, kKeypairMade, std::string(name)),
                            true);
      !st) {
    return Fail(st.error());
  }
  return out;
}

Result<Keypair> Client::KeypairGet(const Context& ctx, std::string_view name) const {
  // The name takes the id's place in the path, so it goes through the same check as an id.
  if (auto st = RequireID("keypair name", name); !st) return Fail(st.error());
  Keypair out;
  if (auto st = openstackMV(ctx, "GET", Seg(kKeypairs, name), nullptr,
                            IntoShaped("keypair", out, kKeypairShape, std::string(name)), true);
      !st) {
    return Fail(st.error());
  }
  return out;
}

Status Client::KeypairDelete(const Context& ctx, std::string_view name) const {
  if (auto st = RequireID("keypair name", name); !st) return st;
  return openstackMV(ctx, "DELETE", Seg(kKeypairs, name), nullptr, {}, false);
}

Result<std::vector<Image>> Client::ImageList(const Context& ctx) const {
  // One page is the whole list: the image service's first answer is all that is read.
  std::vector<Image> out;
  if (auto st = openstackMV(ctx, "GET", "image/v2/images", nullptr, IntoKey("images", out), false); !st) {
    return Fail(st.error());
  }
  return out;
}

// Reads the flavors with their sizes, in the order the service gives them. ServerGet relies on
// that order when it looks up a flavor by name.
Result<std::vector<Flavor>> Client::FlavorList(const Context& ctx) const {
  std::vector<Flavor> out;
  if (auto st = openstackMV(ctx, "GET", "compute/v2.1/flavors/detail", nullptr, IntoKey("flavors", out), false);
      !st) {
    return Fail(st.error());
  }
  return out;
}

}  // namespace ze5::client
