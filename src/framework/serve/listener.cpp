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
#include <utility>

namespace ze5::serve {
namespace {

// The backlog holds the host's connection until the accepting thread takes it.
constexpr int kBacklog = 64;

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

Status Error(std::string_view what) {
  return Fail(std::string(what) + ": " + std::strerror(errno));
}

// Listens on `fd`, already bound; closes it on failure.
Result<int> StartListening(int fd) {
  if (::listen(fd, kBacklog) != 0) {
    auto failed = Error("listen");
    ::close(fd);
    return std::unexpected(failed.error());
  }
  return fd;
}

// Binds loopback `port` (0: the kernel picks one; `port` becomes its pick). A port in use is
// no error: the result is then -1.
Result<int> BindLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(Error("open a TCP socket").error());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EADDRINUSE || err == EACCES) return -1;
    errno = err;
    return std::unexpected(Error("bind 127.0.0.1:" + std::to_string(port)).error());
  }
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    auto failed = Error("read the bound TCP address");
    ::close(fd);
    return std::unexpected(failed.error());
  }
  port = static_cast<int>(ntohs(addr.sin_port));
  return StartListening(fd);
}

// A loopback port in [min, max]; 0..0 lets the kernel choose. The search starts at an offset
// of our own, so that plug-ins started together rarely try the same ports.
Result<Listener> ListenTcp() {
  int min = PortFromEnv("PLUGIN_MIN_PORT", 0);
  int max = PortFromEnv("PLUGIN_MAX_PORT", 0);
  if (min == 0 || max == 0 || min > max) min = max = 0;
  int span = max - min + 1;
  int offset = static_cast<int>(::getpid() % span);
  for (int i = 0; i < span; ++i) {
    int port = min + (offset + i) % span;
    auto fd = BindLoopback(port);
    if (!fd) return std::unexpected(fd.error());
    if (*fd >= 0) return Listener(*fd, {"tcp", "127.0.0.1:" + std::to_string(port)});
  }
  return Fail("no free loopback port between PLUGIN_MIN_PORT=" + std::to_string(min) +
              " and PLUGIN_MAX_PORT=" + std::to_string(max));
}

}  // namespace

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), address_(std::move(other.address_)) {
  other.address_ = {};
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    address_ = std::exchange(other.address_, {});
  }
  return *this;
}

Listener::~Listener() { Close(); }

void Listener::Close() {
  RemoveSocketFile();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Listener::RemoveSocketFile() const {
  if (address_.network == "unix" && !address_.address.empty()) ::unlink(address_.address.c_str());
}

Result<Listener> Listen() {
  std::string dir = Env("PLUGIN_UNIX_SOCKET_DIR");
  if (dir.empty()) dir = Env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  sockaddr_un addr{};
  std::string path = dir + "/pluginXXXXXX";
  // The kernel limits a unix socket path to 107 bytes; loopback TCP serves as well.
  if (path.size() >= sizeof addr.sun_path) return ListenTcp();

  // mkstemp reserves a unique name; the file goes again at once because bind must create the
  // socket itself. Should another process take the name in between, bind fails: try again.
  for (int attempt = 0;; ++attempt) {
    std::string name = path;
    int tmp = ::mkstemp(name.data());
    if (tmp < 0) return Fail("create the plug-in socket in " + dir + ": " + std::strerror(errno));
    ::close(tmp);
    ::unlink(name.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(Error("open a unix socket").error());
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EADDRINUSE && attempt < 8) continue;
      errno = err;
      return std::unexpected(Error("bind the plug-in socket " + name).error());
    }
    auto listening = StartListening(fd);
    if (!listening) {
      ::unlink(name.c_str());
      return std::unexpected(listening.error());
    }
    return Listener(*listening, {"unix", name});
  }
}

}  // namespace ze5::serve
