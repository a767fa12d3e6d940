#include "framework/serve/tls_relay.h"

#include <poll.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/serve/tls_context.h"

namespace ze5::serve {
namespace {

// A TLS record carries at most 16 KiB; a few of them per pass keep the system calls few.
constexpr size_t kChunk = 64 << 10;
// The HTTP/2 client preface: "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n".
constexpr size_t kPrefaceBytes = 24;

int MillisecondsUntil(RelayClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RelayClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The bytes read from one side and not yet written to the other.
struct Pending {
  std::vector<char> bytes = std::vector<char>(kChunk);
  size_t begin = 0;
  size_t end = 0;
  bool empty() const { return begin == end; }
  char* data() { return bytes.data() + begin; }
  size_t size() const { return end - begin; }
  void Filled(size_t n) { begin = 0, end = n; }
};

// What the socket must become for an SSL call that failed with `err` to go on: POLLIN, POLLOUT,
// or 0 when it cannot go on.
short Awaited(int err) {
  return err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
}

}  // namespace

Result<short> StepTlsAccept(SSL* ssl) {
  ERR_clear_error();
  int rc = SSL_accept(ssl);
  if (rc == 1) return 0;
  int err = SSL_get_error(ssl, rc);
  if (short wanted = Awaited(err); wanted != 0) return wanted;
  std::string why = TakeOpenSslErrors(
      err == SSL_ERROR_SYSCALL || err == SSL_ERROR_ZERO_RETURN ? "the client hung up" : "failed");
  if (long verify = SSL_get_verify_result(ssl); verify != X509_V_OK) {
    why += std::string(" (client certificate: ") + X509_verify_cert_error_string(verify) + ")";
  }
  return Fail("TLS handshake: " + why);
}

void RelayTls(SSL* ssl, int net, int app, int stop_fd, std::chrono::milliseconds drain,
              RelayClock::time_point preface_by) {
  Pending to_app;   // from the host, for gRPC
  Pending to_host;  // from gRPC, for the host
  bool host_done = false;  // no more to read from the host
  bool app_done = false;   // no more to read from gRPC
  bool broken = false;     // the TLS session failed: no close_notify
  bool stopping = false;
  RelayClock::time_point give_up{};
  size_t from_host = 0;  // counted up to the preface's length

  for (;;) {
    short net_events = 0;
    short app_events = 0;
    // Each pass moves what can move without waiting; the last one, which moved nothing, leaves
    // in the event masks exactly what every direction waits for.
    for (bool moved = true; moved && !broken;) {
      moved = false;
      net_events = app_events = 0;
      if (!host_done && to_app.empty()) {
        ERR_clear_error();
        int n = SSL_read(ssl, to_app.bytes.data(), static_cast<int>(kChunk));
        if (n > 0) {
          to_app.Filled(static_cast<size_t>(n));
          from_host += std::min(static_cast<size_t>(n), kPrefaceBytes);
          moved = true;
        } else if (int err = SSL_get_error(ssl, n); Awaited(err) != 0) {
          net_events |= Awaited(err);
        } else {
          // close_notify, or the host is gone: gRPC reads the end of its input.
          host_done = true;
          broken = err != SSL_ERROR_ZERO_RETURN;
          ::shutdown(app, SHUT_WR);
          moved = true;
        }
      }
      if (!to_app.empty()) {
        ssize_t n = ::send(app, to_app.data(), to_app.size(), MSG_NOSIGNAL);
        if (n > 0) {
          to_app.begin += static_cast<size_t>(n);
          moved = true;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          app_events |= POLLOUT;
        } else if (n < 0 && errno == EINTR) {
          moved = true;
        } else {
          // gRPC's end no longer reads: drop what the host sends, still pass on what gRPC wrote.
          to_app.Filled(0);
          host_done = true;
          moved = true;
        }
      }
      if (!app_done && to_host.empty()) {
        ssize_t n = ::recv(app, to_host.bytes.data(), kChunk, 0);
        if (n > 0) {
          to_host.Filled(static_cast<size_t>(n));
          moved = true;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (stopping) {
            app_done = true;  // everything gRPC wrote before the stop is taken
          } else {
            app_events |= POLLIN;
          }
        } else if (n < 0 && errno == EINTR) {
          moved = true;
        } else {
          app_done = true;
        }
      }
      if (!to_host.empty()) {
        ERR_clear_error();
        int n = SSL_write(ssl, to_host.data(), static_cast<int>(to_host.size()));
        if (n > 0) {
          to_host.begin += static_cast<size_t>(n);
          moved = true;
        } else if (short awaited = Awaited(SSL_get_error(ssl, n)); awaited != 0) {
          net_events |= awaited;
        } else {
          broken = true;
        }
      }
    }
    if (broken) {
      ERR_clear_error();
      return;
    }
    if (app_done && to_host.empty()) {
      ERR_clear_error();
      SSL_shutdown(ssl);  // close_notify; the host's answer is not awaited
      ERR_clear_error();
      return;
    }
    // A side nobody waits for is left out: a hung-up socket would wake every poll at once.
    pollfd fds[3] = {{net_events != 0 ? net : -1, net_events, 0},
                     {app_events != 0 ? app : -1, app_events, 0},
                     {stop_fd, POLLIN, 0}};
    bool awaiting_preface = from_host < kPrefaceBytes && !host_done;
    int timeout = stopping ? MillisecondsUntil(give_up)
                  : awaiting_preface && preface_by != RelayClock::time_point::max()
                      ? MillisecondsUntil(preface_by)
                      : -1;
    int n = ::poll(fds, stopping ? 2 : 3, timeout);
    if (n < 0 && errno != EINTR) return;
    if (!stopping && fds[2].revents != 0) {
      stopping = true;
      give_up = RelayClock::now() + drain;
    } else if (stopping && RelayClock::now() >= give_up) {
      return;
    } else if (!stopping && awaiting_preface && RelayClock::now() >= preface_by) {
      ERR_clear_error();
      return;  // the session never began to speak HTTP/2
    }
  }
}

}  // namespace ze5::serve
