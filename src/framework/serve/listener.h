// Where the plug-in listens: a fresh unix socket in PLUGIN_UNIX_SOCKET_DIR (or TMPDIR), or
// loopback TCP within PLUGIN_MIN_PORT..PLUGIN_MAX_PORT when no unix socket path fits. We bind
// and listen ourselves, so the socket exists (and the host may connect) before the TLS context
// and the gRPC server are ready: its connection waits in the backlog meanwhile.
#pragma once

#include <string>

#include "common/result.h"

namespace ze5::serve {

struct ListenAddress {
  std::string network;  // "unix" or "tcp"
  std::string address;  // socket path, or "127.0.0.1:port"
};

// A listening socket (non-blocking, close-on-exec) and its address. Closes the socket, and
// removes a unix socket's file, when destroyed.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, ListenAddress address) : fd_(fd), address_(std::move(address)) {}
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();

  int fd() const { return fd_; }
  const ListenAddress& address() const { return address_; }
  // Removes a unix socket's file now; quiet when it is already gone.
  void RemoveSocketFile() const;

 private:
  void Close();

  int fd_ = -1;
  ListenAddress address_;
};

// Binds a fresh address chosen from the environment and listens on it.
Result<Listener> Listen();

}  // namespace ze5::serve
