#include "framework/serve/prebound.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string_view>

namespace ze5::serve {
namespace {

// The one socket waiting for gRPC's bind, and whether that bind took it.
struct Slot {
  std::mutex mu;
  std::string path;
  int fd = -1;
  bool taken = false;
};

Slot& slot() {
  static Slot s;
  return s;
}

int RealBind(int fd, const sockaddr* addr, socklen_t len) {
  return static_cast<int>(::syscall(SYS_bind, fd, addr, len));
}

std::string_view UnixPath(const sockaddr* addr, socklen_t len) {
  if (addr == nullptr || len <= offsetof(sockaddr_un, sun_path) || addr->sa_family != AF_UNIX) {
    return {};
  }
  const auto* un = reinterpret_cast<const sockaddr_un*>(addr);
  size_t max = std::min(static_cast<size_t>(len) - offsetof(sockaddr_un, sun_path),
                        sizeof un->sun_path);
  return std::string_view(un->sun_path, ::strnlen(un->sun_path, max));
}

}  // namespace

Result<PreboundSocket> PreboundSocket::Listen(const std::string& path) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return Fail("unix socket path too long: " + path);
  }
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  if (s.fd >= 0) return Fail("listen on " + path + ": another socket is waiting for gRPC");
  // Non-blocking already, as gRPC sets its own listener; the flag belongs to the socket and
  // stays with it when gRPC takes it over.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("open a unix socket: ") + std::strerror(errno));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (RealBind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    int err = errno;
    ::close(fd);
    return Fail("listen on " + path + ": " + std::strerror(err));
  }
  s.path = path;
  s.fd = fd;
  s.taken = false;
  return PreboundSocket(path);
}

PreboundSocket::~PreboundSocket() {
  if (path_.empty()) return;
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.path.clear();
  s.taken = false;
}

bool PreboundSocket::TakenOver() const {
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  return !path_.empty() && s.taken && s.path == path_;
}

}  // namespace ze5::serve

// gRPC removes a socket file it finds where it is about to bind; the waiting socket's file must
// stay, or the host's connect would find nothing. Other paths are removed as usual.
extern "C" int unlink(const char* path) noexcept {
  using ze5::serve::Slot;
  {
    Slot& s = ze5::serve::slot();
    std::lock_guard lock(s.mu);
    if (s.fd >= 0 && s.path == path) return 0;
  }
  return ::unlinkat(AT_FDCWD, path, 0);
}

// Every bind(2) of this program (gRPC's among them) comes here. A bind of the waiting socket's
// path is answered by putting that socket in place of the caller's fresh one; all others go to
// the kernel unchanged.
extern "C" int bind(int fd, const sockaddr* addr, socklen_t len) noexcept {
  using ze5::serve::Slot;
  std::string_view path = ze5::serve::UnixPath(addr, len);
  if (!path.empty()) {
    Slot& s = ze5::serve::slot();
    std::lock_guard lock(s.mu);
    if (s.fd >= 0 && path == s.path) {
      if (::dup3(s.fd, fd, O_CLOEXEC) < 0) return -1;
      ::close(s.fd);
      s.fd = -1;
      s.taken = true;
      return 0;
    }
  }
  return ze5::serve::RealBind(fd, addr, len);
}
