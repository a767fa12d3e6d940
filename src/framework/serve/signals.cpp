#include "framework/serve/signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ze5::serve {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
#ifdef __SANITIZE_ADDRESS__
// The address sanitizer reports faults from its own handlers; keep out of its way.
constexpr int kCrashSignals[] = {SIGABRT};
#else
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
#endif

// Written before the handlers are installed and only read by them.
char crash_socket_path[4096];

void OnCrash(int signo) {
  if (crash_socket_path[0] != '\0') ::unlink(crash_socket_path);  // async-signal-safe
  // SA_RESETHAND restored the default action; raising again ends the process as the crash
  // would have, core dump included.
  ::raise(signo);
}

}  // namespace

Result<SignalWatch> SignalWatch::Start(bool interrupt_stops) {
  ::signal(SIGPIPE, SIG_IGN);  // a host gone away must not kill us mid-write
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  if (interrupt_stops) {
    sigaddset(&set, SIGINT);
  } else {
    ::signal(SIGINT, SIG_IGN);
  }
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return Fail(std::string("block termination signals: ") + std::strerror(rc));
  }
  int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return Fail(std::string("watch termination signals: ") + std::strerror(errno));
  return SignalWatch(fd);
}

SignalWatch::~SignalWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int SignalWatch::Take() {
  signalfd_siginfo info{};
  if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

void ExitBySignal(int signo) {
  ::signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signo);
  ::_exit(128 + signo);  // only reached for a signal whose default is to be ignored
}

void RemoveOnCrash(const std::string& path) {
  if (path.size() >= sizeof crash_socket_path) return;
  std::memcpy(crash_socket_path, path.c_str(), path.size() + 1);
  struct sigaction action{};
  action.sa_handler = OnCrash;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int s : kCrashSignals) ::sigaction(s, &action, nullptr);
}

}  // namespace ze5::serve
