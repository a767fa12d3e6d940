// The engine and EC_KEY interfaces are deprecated in OpenSSL 3.0 but are what gRPC's engine
// keys are made of; nothing else here uses them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "key_engine.h"

#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace ze5::bench {
namespace {

constexpr char kEngineId[] = "ze5-key";

// Lives for the whole process (never freed): OpenSSL's own clean-up at exit may still walk
// the engine, and gRPC keeps the functional reference it takes.
struct Registry {
  std::mutex mu;
  ENGINE* engine = nullptr;    // our structural reference, so the engine stays reachable
  std::vector<EC_KEY*> keys;   // one reference each; the key id is the index
};

Registry& Keys() {
  static Registry* registry = new Registry;
  return *registry;
}

// A new EVP_PKEY around the stored EC key each time: OpenSSL's engine loader rewrites the key
// object it is given (it forces the legacy form), so no object is shared between two callers.
EVP_PKEY* LoadKey(ENGINE*, const char* key_id, UI_METHOD*, void*) {
  if (key_id == nullptr) return nullptr;
  Registry& r = Keys();
  char* end = nullptr;
  errno = 0;
  unsigned long index = std::strtoul(key_id, &end, 10);
  if (key_id[0] < '0' || key_id[0] > '9' || *end != '\0' || errno != 0) return nullptr;
  EC_KEY* ec = nullptr;
  {
    std::lock_guard lock(r.mu);
    if (index >= r.keys.size()) return nullptr;
    ec = r.keys[index];
  }
  EVP_PKEY* key = EVP_PKEY_new();
  if (key != nullptr && EVP_PKEY_set1_EC_KEY(key, ec) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

// Registers the engine once; false when this OpenSSL cannot.
bool Registered() {
  static const bool registered = [] {
    ENGINE* e = ENGINE_new();
    if (e == nullptr) return false;
    if (ENGINE_set_id(e, kEngineId) != 1 ||
        ENGINE_set_name(e, "keys handed over in process") != 1 ||
        ENGINE_set_load_privkey_function(e, LoadKey) != 1 || ENGINE_add(e) != 1) {
      ENGINE_free(e);
      return false;
    }
    // gRPC finds it by name; check that this name now means this engine.
    ENGINE* found = ENGINE_by_id(kEngineId);
    bool ours = found == e;
    if (found != nullptr) ENGINE_free(found);
    if (!ours) return false;
    Keys().engine = e;
    return true;
  }();
  return registered;
}

}  // namespace

std::optional<std::string> KeyReference(EVP_PKEY* key) {
  if (key == nullptr || !Registered()) return std::nullopt;
  EC_KEY* ec = EVP_PKEY_get1_EC_KEY(key);
  if (ec == nullptr) return std::nullopt;
  Registry& r = Keys();
  std::lock_guard lock(r.mu);
  r.keys.push_back(ec);
  return std::string("engine:") + kEngineId + ":" + std::to_string(r.keys.size() - 1);
}

}  // namespace ze5::bench
