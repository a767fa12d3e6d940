// The plug-in's unix socket, listening before gRPC's server exists.
//
// The host connects as soon as it reads the handshake line, and starting gRPC's server (TLS
// context, core configuration, threads) takes longer than everything before the line. So the
// socket is bound and listening first, the line goes out, and gRPC starts meanwhile: when
// gRPC's listener binds the same path, the bind is served by handing it this socket, with any
// connection the host already made still queued in it. gRPC 1.51 has no way to be given a
// listening socket, hence the interposed bind(2) and unlink(2) in prebound.cpp.
#pragma once

#include <string>

#include "common/result.h"

namespace ze5::serve {

class PreboundSocket {
 public:
  // Binds and listens on the unix socket `path` (which must not exist yet). One at a time.
  static Result<PreboundSocket> Listen(const std::string& path);

  PreboundSocket(PreboundSocket&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  PreboundSocket& operator=(PreboundSocket&&) = delete;
  // Closes the socket unless gRPC took it over (the socket file is the caller's to remove).
  ~PreboundSocket();

  // Whether a bind of the path was given this socket.
  bool TakenOver() const;

 private:
  explicit PreboundSocket(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace ze5::serve
