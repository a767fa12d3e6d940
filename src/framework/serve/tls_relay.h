// One TLS connection of the host: the handshake on its socket, then the relay of the plain
// bytes between it and gRPC's end of a socket pair.
#pragma once

#include <openssl/types.h>

#include <chrono>

#include "common/result.h"

namespace ze5::serve {

using RelayClock = std::chrono::steady_clock;

// Runs the server side of the handshake on `fd` (non-blocking, attached to `ssl`). Gives up
// once `stop_fd` is readable or `deadline` has passed; the error says why, OpenSSL's reasons
// (a refused certificate, say) included.
Status AcceptTls(SSL* ssl, int fd, int stop_fd, RelayClock::time_point deadline);

// Moves bytes both ways between the TLS session `ssl` on `net` and the plain socket `app`
// (both non-blocking) until gRPC closes `app` or either side fails. The host's close_notify or
// hang-up reaches gRPC as the end of its input; gRPC's close reaches the host as close_notify.
// Once `stop_fd` is readable, forwards only what gRPC has written by then, and ends at the
// latest after `drain`. Closes neither descriptor.
void RelayTls(SSL* ssl, int net, int app, int stop_fd, std::chrono::milliseconds drain);

}  // namespace ze5::serve
