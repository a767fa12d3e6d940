// The compute and block-storage services with memory, for the real-host tests: servers (with
// rename, tags, resize and its confirmation), a server's volume attachments, volumes (rename,
// extend) and snapshots. Every object is remembered between the host's calls and answers 404
// once deleted; a test may drop one behind the host's back. New objects answer their target
// status at once (ACTIVE, available), so the client's waits never pause.
//
// Only compute and volume-service paths are served, so the store can share one fakes::Server
// with a networking fake. Ids are "srv-N", "vol-N", "snap-N" in order of creation; as in the
// compute service, a volume attachment's id is the attached volume's id.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kServers = "/v1/openstack/compute/v2.1/servers";
inline const std::string kFlavors = "/v1/openstack/compute/v2.1/flavors/detail";
inline const std::string kVolumes = "/v1/openstack/volume/v3/volumes";
inline const std::string kSnapshots = "/v1/openstack/volume/v3/snapshots";

inline std::string AttachmentsPath(const std::string& server) { return kServers + "/" + server + "/os-volume_attachments"; }

class ComputeStore {
 public:
  // The flavors the compute service offers: id → name ("fl-small" m1.small, "fl-large" m1.large).
  explicit ComputeStore(fakes::Server& api);
  ComputeStore(const ComputeStore&) = delete;
  ComputeStore& operator=(const ComputeStore&) = delete;

  // The status that servers created from now on report ("ACTIVE" unless a test says otherwise).
  void SetBootStatus(std::string status);
  // Every server still in the boot status given by SetBootStatus reaches ACTIVE (the boot ends).
  void FinishBoots();

  // A networking fake beside the store: each fixed address a new server gets is also a port of
  // the server there (`add_port`), and the floating address found on a fixed address
  // (`floating_on`, "" for none) is listed among the server's addresses right after it, marked
  // "floating", as the compute service lists them; a deleted server's ports go with it
  // (`drop_ports`). None may call back into this store.
  struct Networking {
    std::function<void(const std::string& server, const std::string& fixed)> add_port;
    std::function<void(const std::string& server)> drop_ports;
    std::function<std::string(const std::string& fixed)> floating_on;
  };
  void UseNetworking(Networking networking);
  // Outside the host: the server gets another fixed address on `network` (an interface
  // attached elsewhere).
  void AddAddress(const std::string& server, const std::string& network, const std::string& address);

  // The object as the service would answer it; null when there is none.
  nlohmann::json Server(const std::string& id) const;
  nlohmann::json Volume(const std::string& id) const;
  nlohmann::json Snapshot(const std::string& id) const;
  nlohmann::json Attachment(const std::string& server, const std::string& id) const;

  // Deleted outside the host: a server takes its attachments with it, an attachment frees its volume.
  void DropServer(const std::string& id);
  void DropVolume(const std::string& id);
  void DropSnapshot(const std::string& id);
  void DropAttachment(const std::string& server, const std::string& id);
  // Changed outside the host: the server's `key` now holds `value`, as the service answers it.
  void ChangeServer(const std::string& id, const std::string& key, nlohmann::json value);
  // Changed outside the host: the volume's `key` now holds `value`, as the service answers it.
  void ChangeVolume(const std::string& id, const std::string& key, nlohmann::json value);
  // Extended outside the host to `size_gb`.
  void GrowVolume(const std::string& id, int size_gb);

  // Changes made elsewhere that the services hold busy for `hold`, refusing writes meanwhile:
  // a resize (RESIZE, then VERIFY_RESIZE on `flavor`), an extend (extending, then the status
  // before it with the new size), deletes (deleting, then gone); a soft delete (SOFT_DELETED
  // until reclaimed, which these fakes never do).
  void ResizeElsewhere(const std::string& server, const std::string& flavor, std::chrono::milliseconds hold);
  void ExtendElsewhere(const std::string& volume, std::int64_t size, std::chrono::milliseconds hold);
  void DeleteVolumeElsewhere(const std::string& volume, std::chrono::milliseconds hold);
  void DeleteSnapshotElsewhere(const std::string& snapshot, std::chrono::milliseconds hold);
  void SoftDeleteServer(const std::string& server);

  // No server, attachment, volume or snapshot is left.
  bool Empty() const;
  // The ids of the servers the service holds, in order.
  std::vector<std::string> ServerIDs() const;

 private:
  struct Reply {
    fakes::Answer answer;
    std::function<void()> serve;  // registers the routes of a new object before the answer goes out
  };
  using Handler = Reply (ComputeStore::*)(const fakes::Recorded&);
  using Objects = std::map<std::string, nlohmann::json>;  // id → the object as answered

  // Registers `h` for (method, path), run under the store's lock.
  void Route(const std::string& method, const std::string& path, Handler h);
  void ServeServer(const std::string& id);
  void ServeVolume(const std::string& id);
  void ServeSnapshot(const std::string& id);
  void ServeAttachment(const std::string& server, const std::string& id);

  Reply CreateServer(const fakes::Recorded& r);
  Reply GetServer(const fakes::Recorded& r);
  Reply RenameServer(const fakes::Recorded& r);
  Reply SetTags(const fakes::Recorded& r);
  Reply ServerAction(const fakes::Recorded& r);
  Reply DeleteServer(const fakes::Recorded& r);
  Reply Attach(const fakes::Recorded& r);
  Reply GetAttachment(const fakes::Recorded& r);
  Reply Detach(const fakes::Recorded& r);
  Reply CreateVolume(const fakes::Recorded& r);
  Reply GetVolume(const fakes::Recorded& r);
  Reply UpdateVolume(const fakes::Recorded& r);
  Reply VolumeAction(const fakes::Recorded& r);
  Reply DeleteVolume(const fakes::Recorded& r);
  Reply CreateSnapshot(const fakes::Recorded& r);
  Reply GetSnapshot(const fakes::Recorded& r);
  Reply UpdateSnapshot(const fakes::Recorded& r);
  Reply DeleteSnapshot(const fakes::Recorded& r);

  // GET and PUT of a volume-service object: kept in `objects`, below `prefix`, wrapped in `key`.
  static Reply Show(const Objects& objects, const std::string& prefix, const char* key, const char* noun,
                    const fakes::Recorded& r);
  static Reply Describe(Objects& objects, const std::string& prefix, const char* key, const char* noun,
                        const fakes::Recorded& r);

  // The server as answered: the flavor by its name, tags only for microversion 2.26 and later.
  nlohmann::json ServerView(const nlohmann::json& s, bool with_tags) const;
  void FreeVolume(const std::string& volume);
  void RemoveAttachments(const std::string& server);
  std::string Tick();  // a fresh timestamp: every change moves the clock on
  // Runs the ends of holds whose time has come (under the lock, before every answer).
  void Settle();
  void Later(std::chrono::milliseconds hold, std::function<void()> then);

  fakes::Server& api_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> flavors_;  // id → name
  std::string boot_status_ = "ACTIVE";
  Networking networking_;
  int next_server_ = 0, next_volume_ = 0, next_snapshot_ = 0, clock_ = 0;
  Objects servers_, volumes_, snapshots_;
  std::map<std::string, std::map<std::string, nlohmann::json>> attachments_;  // server → volume → attachment
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> later_;
};

}  // namespace ze5::e2e
