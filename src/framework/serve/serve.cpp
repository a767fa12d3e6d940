#include "framework/serve/serve.h"

#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>

#include "framework/serve/acceptor.h"
#include "framework/serve/call_stats.h"
#include "framework/serve/certificate.h"
#include "framework/serve/file_limit.h"
#include "framework/serve/handshake.h"
#include "framework/serve/host_watch.h"
#include "framework/serve/listener.h"
#include "framework/serve/log.h"
#include "framework/serve/plugin_services.h"
#include "framework/serve/signals.h"
#include "framework/serve/startup_timeline.h"
#include "framework/serve/stop_signal.h"
#include "framework/serve/tls_context.h"

namespace ze5::serve {
namespace {

// States and schemas grow far beyond gRPC's 4 MiB default; hosts send and accept this much.
constexpr int kMaxMessageBytes = 256 << 20;
// How long running calls get to finish once we stop; the host gives us 2 s in all.
constexpr auto kShutdownGrace = std::chrono::milliseconds(500);
// How long the relays then get to pass gRPC's last bytes on to a host that reads slowly.
constexpr auto kRelayDrain = std::chrono::milliseconds(200);

std::optional<std::string_view> Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

Status WriteStdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(std::string("write the handshake to stdout: ") + std::strerror(errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// For the sanitizer build of every plug-in binary. OpenSSL keeps an error queue per thread and
// frees it when the thread ends; gRPC's executor threads can still be ending when the process
// exits, and then, depending on timing alone, LeakSanitizer reports a queue as a direct leak
// whose stack stops in libcrypto (its code has no frame pointers). Such reports are dropped:
// the certificate code's own OpenSSL objects are checked by its unit tests, which run without
// this list.
extern "C" const char* __lsan_default_suppressions() { return "leak:CRYPTO_zalloc\n"; }
#endif

// The sanitizers' checks at exit (the leak scan, the race reports' exit status) run only on the
// way out through exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMayEndEarly = false;
#else
constexpr bool kMayEndEarly = true;
#endif

Status Serve(ServeOptions options) {
  if (!options.provider) return Fail("serve: no provider service given");
  // Before any thread starts (ours and gRPC's), so that they inherit the blocked signals and a
  // termination signal always reaches the watch, never a thread's default action.
  auto signals = SignalWatch::Start(options.debug);
  if (!signals) return std::unexpected(signals.error());
  RaiseDescriptorLimit();
  // A host started us (debug mode has none): when it is killed we end too, as no one will
  // ever connect or stop us again.
  std::optional<HostWatch> host;
  if (!options.debug) host.emplace();

  int version = options.protocol_version;
  StartupTimeline timeline;
  std::optional<Certificate> cert;
  std::string client_cert;
  if (!options.debug) {
    if (auto ok = CheckMagicCookie(Env(std::string(kMagicCookieKey).c_str())); !ok) {
      return std::unexpected(ok.error());
    }
    auto negotiated = NegotiateProtocolVersion(Env("PLUGIN_PROTOCOL_VERSIONS"), version);
    if (!negotiated) return std::unexpected(negotiated.error());
    version = *negotiated;

    // Automatic mutual TLS: the host sends its certificate and trusts ours from the line.
    if (auto pem = Env("PLUGIN_CLIENT_CERT"); pem && !pem->empty()) {
      if (auto ok = CheckCertificatePem(*pem); !ok) {
        return Fail("PLUGIN_CLIENT_CERT is not a usable certificate: " + ok.error().text());
      }
      client_cert = std::string(*pem);
      auto made = GenerateCertificate();
      if (!made) return std::unexpected(made.error());
      cert = std::move(*made);
      timeline.Mark("certificate");
    }
  }

  std::unique_ptr<grpc::Service> provider = options.provider();
  if (!provider) return Fail("serve: no provider service made");

  auto listener = Listen();
  if (!listener) return std::unexpected(listener.error());
  const ListenAddress& listen = listener->address();
  RemoveOnCrash(listen.network == "unix" ? listen.address : std::string());

  StopSignal stop;
  HeldCalls held;  // woken as each connection ends
  std::mutex failure_mu;
  std::optional<Err> failure;  // the acceptor's, should it fail
  Acceptor::MakeTls make_tls;
  if (cert) {
    make_tls = [&] {
      auto made = TlsContext::Make(client_cert, *cert);
      timeline.Mark("tls ready");
      return made;
    };
  }
  // Makes the TLS context beside the main thread, then takes the host's connections.
  Acceptor acceptor(
      listener->fd(), std::move(make_tls),
      [&](const Err& e) {
        {
          std::lock_guard lock(failure_mu);
          failure = e;
        }
        stop.Request();
      },
      [&held] {
        AcceptorOptions o;
        o.drain = kRelayDrain;
        o.relay_ended = [&held] { held.WakeAll(); };
        return o;
      }());
  if (!acceptor.started()) {
    // Nothing would take the host's connection: no line, the reason instead.
    std::lock_guard lock(failure_mu);
    return std::unexpected(*failure);
  }

  // The line goes out as soon as the socket listens: the host's connection waits in its
  // backlog until the acceptor takes it.
  Status announced =
      options.debug
          ? WriteStdout(ReattachInstructions(ReattachJson(options.provider_address, version,
                                                          static_cast<long>(::getpid()),
                                                          listen.network, listen.address)))
          : WriteStdout(HandshakeLine(version, listen.network, listen.address,
                                      cert ? cert->der_base64 : ""));
  timeline.Mark("handshake line");

  ControllerService controller(stop);
  StdioService stdio(stop, held);
  HealthService health(stop, &held);
  CallStats stats;
  grpc::ServerBuilder builder;
  // No listening port: every connection comes from the acceptor.
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  builder.RegisterService(provider.get());
  builder.RegisterService(&controller);
  builder.RegisterService(&stdio);
  builder.RegisterService(&health);
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(stats.Interceptors());
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return Fail("gRPC could not start the server (its log above says why)");
  acceptor.Serve([s = server.get()](int fd) { grpc::AddInsecureChannelFromFd(s, fd); });
  timeline.Mark("serving");

  int signo = 0;
  if (announced && options.while_host_connects) {
    options.while_host_connects();
    timeline.Mark("provider ready");
  }
  if (announced) {
    LogInfo("plugin: serving " + options.provider_address + " (protocol " +
            std::to_string(version) + (cert ? ", mutual TLS" : ", no TLS") + ") on " +
            listen.network + ":" + listen.address);
    pollfd fds[3];
    nfds_t watched = 0;
    fds[watched++] = {signals->fd(), POLLIN, 0};
    if (stop.fd() >= 0) fds[watched++] = {stop.fd(), POLLIN, 0};
    if (host && host->fd() >= 0) fds[watched++] = {host->fd(), POLLIN, 0};
    const int timeout = stop.fd() < 0 ? 50 : host && host->fd() < 0 ? HostWatch::kRecheckMs : -1;
    bool host_gone = false;
    while (!stop.Requested() && signo == 0 && !host_gone) {
      int n = ::poll(fds, watched, timeout);
      if (n < 0 && errno != EINTR) {
        announced = Fail(std::string("wait for the host: ") + std::strerror(errno));
        break;
      }
      if (fds[0].revents & POLLIN) signo = signals->Take();
      host_gone = host && host->Gone();
    }
    if (signo != 0) LogInfo(std::string("plugin: stopping on signal ") + ::strsignal(signo));
    if (host_gone) LogInfo("plugin: stopping: the host that started us (pid " + std::to_string(host->host()) + ") has ended");
  }
  {
    std::lock_guard lock(failure_mu);
    if (failure && announced) announced = std::unexpected(*failure);
  }

  // Wake waiting calls (the stdio stream) first, so the server has nothing left to wait for.
  auto stopping = std::chrono::steady_clock::now();
  stop.Request();
  held.WakeAll();
  acceptor.StopAccepting();
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  // Every answer is with the relays now; they pass it on to the host.
  acceptor.Finish();
  listener->RemoveSocketFile();
  if (auto first = stats.FirstCall()) timeline.Mark("first call", *first);
  if (std::string steps = timeline.Summary(); !steps.empty()) LogDebug("plugin: " + steps);
  double stop_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopping).count();
  char stopped[64];
  std::snprintf(stopped, sizeof stopped, "plugin: the server stopped in %.2f ms", stop_ms);
  LogDebug(stopped);
  LogDebug("plugin: " + stats.Summary());
  // The process's own CPU over its life, for whoever measures what a run costs the plug-in.
  if (rusage usage{}; ::getrusage(RUSAGE_SELF, &usage) == 0) {
    auto ms = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3; };
    char used[80];
    std::snprintf(used, sizeof used, "plugin: used %.1f ms of CPU", ms(usage.ru_utime) + ms(usage.ru_stime));
    LogDebug(used);
  }
  if (announced && options.exit_when_stopped && kMayEndEarly) {
    // Shutdown returned and the relays are done, so every call is answered (its bytes handed to
    // the kernel) and every connection is closed, or the grace time is over and the rest were
    // cancelled.
    if (signo != 0 && !(options.debug && signo == SIGINT)) ExitBySignal(signo);
    std::fflush(nullptr);
    ::_exit(0);
  }
  server.reset();

  if (!announced) return announced;
  if (signo != 0 && !(options.debug && signo == SIGINT)) ExitBySignal(signo);
  return {};
}

}  // namespace ze5::serve
