// How this process's OpenSSL serves the plug-in's TLS.
#pragma once

namespace ze5::serve {

// Loads OpenSSL's configuration as it would load it itself, and then, unless that configuration
// has TLS settings of its own (an ssl_conf module), turns TLS 1.3 session tickets off: the host
// never resumes a session (every start brings a new certificate), and issuing the two tickets
// OpenSSL sends by default costs the first handshake about a millisecond. Runs once, before
// gRPC makes its first TLS context; later calls do nothing.
void ConfigureOpenSsl();

}  // namespace ze5::serve
