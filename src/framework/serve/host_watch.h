// Whether the host that started the plug-in is still there. A host that is killed (SIGKILL, a
// crash, an out-of-memory kill) never sends Shutdown; without this the plug-in would serve a
// socket nobody will connect to again, for ever.
#pragma once

#include <sys/types.h>

namespace ze5::serve {

class HostWatch {
 public:
  // Watches the parent process, the host that started us.
  HostWatch();
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;
  ~HostWatch();

  // Readable once the host has ended; -1 when the kernel offers no process descriptor, and
  // then Gone() is to be asked every so often (kRecheck).
  int fd() const { return fd_; }
  // Whether the host has ended: its process descriptor says so, or we have a new parent (the
  // orphaned are handed to init or a subreaper).
  bool Gone() const;
  pid_t host() const { return host_; }

  // How often to ask without a descriptor.
  static constexpr int kRecheckMs = 1000;

 private:
  pid_t host_;
  int fd_ = -1;
};

}  // namespace ze5::serve
