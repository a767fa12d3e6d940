// Secrets of the key-manager service, reached through the platform's OpenStack proxy.
#pragma once

#include <string>
#include <string_view>

#include "client/json.h"

namespace ze5::client {

// A key-manager secret; its payload is never part of it.
struct Secret {
  std::string ID;           // the last segment of SecretRef
  std::string SecretRef;    // "secret_ref": the secret's full reference URL
  std::string Name;         // "name"
  std::string Status;       // "status"
  std::string SecretType;   // "secret_type"
  std::string Created;      // "created"
  std::string Expiration;   // "expiration"; empty when none
  std::string ContentType;  // the "default" entry of "content_types"
};

// Decodes the listed keys and ContentType; ID is left to the operation.
void from_json(const Json& j, Secret& v);

// A secret's id from its reference: the text after the last "/" once blanks around it and every
// trailing "/" are trimmed.
std::string secretIDFromRef(std::string_view ref);

}  // namespace ze5::client
