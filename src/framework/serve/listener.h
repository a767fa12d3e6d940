// Where the plug-in listens: a fresh unix socket in PLUGIN_UNIX_SOCKET_DIR (or TMPDIR), or
// loopback TCP within PLUGIN_MIN_PORT..PLUGIN_MAX_PORT when no unix socket path fits.
#pragma once

#include <string>

#include "common/result.h"

namespace ze5::serve {

struct ListenAddress {
  std::string network;      // "unix" or "tcp"
  std::string address;      // socket path, or "127.0.0.1:port"
  std::string grpc_target;  // the same for gRPC's listener: "unix:/path", "127.0.0.1:port"
};

// Chooses a fresh address from the environment. The unix socket path does not exist yet when
// this returns: gRPC creates it, and RemoveSocketFile removes it at exit.
Result<ListenAddress> ChooseListenAddress();

// Removes a unix socket file left by this process; quiet when it is already gone.
void RemoveSocketFile(const ListenAddress& listen);

}  // namespace ze5::serve
