// Bearer tokens from the identity issuer (client-credentials grant), cached until shortly
// before they expire, and the transport that puts them on every platform request.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "client/timing.h"
#include "http/http.h"

namespace ze5::client {

// Whether a failed token send may be tried again: the text names a dropped, refused or
// timed-out connection (case-sensitive, as the network layer words them).
bool isRetriableTransportErr(const Err& err);

class tokenSource {
 public:
  tokenSource(http::Client http, std::string issuer, std::string id, std::string secret, std::string scope,
              std::shared_ptr<const Timing> timing = Timing::Real())
      : http_(std::move(http)),
        issuer_(std::move(issuer)),
        id_(std::move(id)),
        secret_(std::move(secret)),
        scope_(std::move(scope)),
        timing_(std::move(timing)) {}

  // A valid token from the cache, or a fresh one. The lock is held across a mint, so
  // concurrent callers wait for that one mint and then share its token.
  Result<std::string> Token(const Context& ctx) { return Token(ctx, Timing::Clock::time_point::min()); }
  // The same, but a cached token minted at or before `refused_at` (when a 401 refused a request)
  // is not used: it may be one the same revocation took away, so a fresh one is minted.
  Result<std::string> Token(const Context& ctx, Timing::Clock::time_point refused_at);
  // Drops the cached token, but only while it is still `failed`: requests that failed with a
  // token another request has already replaced must not throw the fresh one away.
  void Invalidate(const std::string& failed);

  // The clock tokens are timed by.
  Timing::Clock::time_point Now() const { return timing_->Now(); }
  const std::string& issuer() const { return issuer_; }
  const std::string& scope() const { return scope_; }

 private:
  Result<std::string> mint(const Context& ctx);

  std::mutex mu_;
  http::Client http_;
  std::string issuer_;
  std::string id_;
  std::string secret_;
  std::string scope_;
  std::string token_;
  Timing::Clock::time_point expiry_{};
  Timing::Clock::time_point minted_at_{};  // when the mint of the cached token began
  std::shared_ptr<const Timing> timing_;
};

class authTransport final : public http::Transport {
 public:
  authTransport(std::shared_ptr<http::Transport> base, std::shared_ptr<tokenSource> tokens, std::string projectID,
                std::string userAgent)
      : base_(std::move(base)),
        tokens_(std::move(tokens)),
        projectID_(std::move(projectID)),
        userAgent_(std::move(userAgent)) {}

  // Sends with the bearer token and the project and user-agent headers; a 401 drops the
  // token it was sent with (unless already replaced) and sends the request once more with a
  // token minted after that 401 came back (bodies are bytes, so they replay whole).
  Result<http::Response> RoundTrip(const Context& ctx, const http::Request& req) override;

 private:
  // Sends with the current token (for a replay, one minted after `refused_at`); `used`
  // receives it.
  Result<http::Response> attach(const Context& ctx, http::Request req, std::string& used,
                                Timing::Clock::time_point refused_at = Timing::Clock::time_point::min());

  std::shared_ptr<http::Transport> base_;
  std::shared_ptr<tokenSource> tokens_;
  std::string projectID_;
  std::string userAgent_;
};

}  // namespace ze5::client
