#include "framework/serve/host_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ze5::serve {

// The parent's process descriptor rather than PR_SET_PDEATHSIG: that signal follows the
// parent *thread* that forked us, and a Go host may end that thread while it lives on.
HostWatch::HostWatch() : host_(::getppid()) {
#ifdef SYS_pidfd_open
  fd_ = static_cast<int>(::syscall(SYS_pidfd_open, host_, 0));
  // The host may have ended between getppid and the open, and its id gone to another process.
  if (fd_ >= 0 && ::getppid() != host_) {
    ::close(fd_);
    fd_ = -1;
  }
#endif
}

HostWatch::~HostWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool HostWatch::Gone() const {
  if (::getppid() != host_) return true;
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace ze5::serve
