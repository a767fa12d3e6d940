// One TLS connection of the host: the handshake on its socket, then the relay of the plain
// bytes between it and gRPC's end of a socket pair.
#pragma once

#include <openssl/types.h>

#include <chrono>

#include "common/result.h"

namespace ze5::serve {

using RelayClock = std::chrono::steady_clock;

// Takes the server side of the handshake on `ssl` (its socket non-blocking) as far as it goes
// without waiting: 0 once it is done, else what its socket must become ready for (POLLIN,
// POLLOUT) before the next step. The error says why it failed, OpenSSL's reasons (a refused
// certificate, say) included.
Result<short> StepTlsAccept(SSL* ssl);

// Moves bytes both ways between the TLS session `ssl` on `net` and the plain socket `app`
// (both non-blocking) until gRPC closes `app` or either side fails. The host's close_notify or
// hang-up reaches gRPC as the end of its input; gRPC's close reaches the host as close_notify.
// Once `stop_fd` is readable, forwards only what gRPC has written by then, and ends at the
// latest after `drain`. Ends, too, when the host has not sent the HTTP/2 client preface's
// 24 bytes by `preface_by`. Closes neither descriptor.
void RelayTls(SSL* ssl, int net, int app, int stop_fd, std::chrono::milliseconds drain,
              RelayClock::time_point preface_by = RelayClock::time_point::max());

}  // namespace ze5::serve
