#include "framework/serve/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ze5::serve {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

int PortFromEnv(const char* name, int fallback) {
  std::string text = Env(name);
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 ||
      port > 65535) {
    return fallback;
  }
  return port;
}

// Whether `port` on loopback is free right now (0: any port; `port` becomes the kernel's pick).
Result<bool> LoopbackPortFree(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("open a TCP socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  if (bound) port = static_cast<int>(ntohs(addr.sin_port));
  return bound;
}

// A loopback port in [min, max] that is free right now; 0..0 lets the kernel choose. The
// search starts at an offset of our own, so that plug-ins started together rarely probe the
// same port before gRPC binds it.
Result<int> FreeLoopbackPort(int min, int max) {
  int span = max - min + 1;
  int offset = static_cast<int>(::getpid() % span);
  for (int i = 0; i < span; ++i) {
    int port = min + (offset + i) % span;
    auto free = LoopbackPortFree(port);
    if (!free) return std::unexpected(free.error());
    if (*free) return port;
  }
  return Fail("no free loopback port between PLUGIN_MIN_PORT=" + std::to_string(min) +
              " and PLUGIN_MAX_PORT=" + std::to_string(max));
}

Result<ListenAddress> TcpAddress() {
  int min = PortFromEnv("PLUGIN_MIN_PORT", 0);
  int max = PortFromEnv("PLUGIN_MAX_PORT", 0);
  if (min == 0 || max == 0 || min > max) min = max = 0;
  auto port = FreeLoopbackPort(min, max);
  if (!port) return std::unexpected(port.error());
  std::string address = "127.0.0.1:" + std::to_string(*port);
  return ListenAddress{"tcp", address, address};
}

}  // namespace

Result<ListenAddress> ChooseListenAddress() {
  std::string dir = Env("PLUGIN_UNIX_SOCKET_DIR");
  if (dir.empty()) dir = Env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  // mkstemp reserves a unique name; the file goes again at once because the listener
  // must create the socket itself.
  std::string path = dir + "/pluginXXXXXX";
  if (path.size() < sizeof(sockaddr_un{}.sun_path)) {
    int fd = ::mkstemp(path.data());
    if (fd < 0) {
      return Fail("create the plug-in socket in " + dir + ": " + std::strerror(errno));
    }
    ::close(fd);
    ::unlink(path.c_str());
    return ListenAddress{"unix", path, "unix:" + path};
  }
  // The kernel limits a unix socket path to 107 bytes; loopback TCP serves as well.
  return TcpAddress();
}

void RemoveSocketFile(const ListenAddress& listen) {
  if (listen.network == "unix") ::unlink(listen.address.c_str());
}

}  // namespace ze5::serve
