#include "client/token.h"

#include <algorithm>
#include <array>

#include "client/error.h"
#include "client/json.h"
#include "common/base64.h"
#include "common/redact.h"
#include "common/url.h"

namespace ze5::client {

namespace {

constexpr std::size_t kTokenAnswerLimit = 1 << 20;  // 1 MiB
constexpr auto kEarlyRefresh = std::chrono::seconds(30);
constexpr auto kDefaultLifetime = std::chrono::seconds(300);
// Far enough for any real token; keeps the expiry arithmetic from overflowing.
constexpr std::int64_t kMaxLifetimeSeconds = 10LL * 365 * 24 * 3600;
constexpr int kSends = 4;
constexpr auto kBackoffStep = std::chrono::milliseconds(500);

struct TokenAnswer {
  std::string access_token;
  std::int64_t expires_in = 0;
};

// The issuer's answer; false when it is not a JSON object of the expected kinds.
bool DecodeTokenAnswer(std::string_view body, TokenAnswer& out) {
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !(j.is_object() || j.is_null())) return false;
  if (j.is_null()) return true;
  if (auto t = j.find("access_token"); t != j.end() && !t->is_null()) {
    if (!t->is_string()) return false;
    out.access_token = t->get<std::string>();
  }
  if (auto e = j.find("expires_in"); e != j.end() && !e->is_null()) {
    if (e->is_number_integer()) {
      out.expires_in = e->get<std::int64_t>();
    } else {
      return false;  // a fraction, a text or an integer beyond 64 bits
    }
  }
  return true;
}

// The issuer's word that the client id and secret are wrong: a 401, or the OAuth error codes
// for a refused client (which some issuers send with a 400).
bool RefusedCredential(const http::Response& answer) {
  if (answer.status == 401) return true;
  if (answer.status != 400) return false;
  const std::string_view head = std::string_view(answer.body).substr(0, 1024);
  return head.find("invalid_client") != std::string_view::npos || head.find("unauthorized_client") != std::string_view::npos;
}

}  // namespace

bool isRetriableTransportErr(const Err& err) {
  static constexpr std::array<std::string_view, 5> words = {"EOF", "connection reset", "connection refused",
                                                            "broken pipe", "timeout"};
  const std::string& text = err.text();
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

Result<std::string> tokenSource::Token(const Context& ctx, Timing::Clock::time_point refused_at) {
  std::lock_guard lock(mu_);
  // A token whose mint began after the refusal came back was issued after the revocation that
  // refused it; an older one may have been revoked by that same revocation, or by a later one.
  if (!token_.empty() && timing_->Now() + kEarlyRefresh < expiry_ && minted_at_ > refused_at) return token_;
  return mint(ctx);
}

void tokenSource::Invalidate(const std::string& failed) {
  std::lock_guard lock(mu_);
  if (token_ != failed) return;
  token_.clear();
  expiry_ = {};
}

Result<std::string> tokenSource::mint(const Context& ctx) {
  http::Request req;
  req.method = "POST";
  req.url = issuer_ + "/oauth/v2/token";
  req.headers.Set("Authorization", "Basic " + Base64Encode(id_ + ":" + secret_));
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body_limit = kTokenAnswerLimit;
  // A token request makes nothing that matters: sent twice or cut off, it costs one token.
  req.repeatable = true;
  const auto started = timing_->Now();

  Result<http::Response> res = Fail("no send");
  for (int n = 1; n <= kSends; ++n) {
    // The body is rebuilt for every send, so each attempt carries all of it.
    req.body = "grant_type=client_credentials&scope=" + QueryEscape(scope_);
    res = http_.Do(ctx, req);
    if (res) break;
    if (!isRetriableTransportErr(res.error())) break;
    if (Err e = timing_->Sleep(ctx, n * kBackoffStep)) return Fail(e);
  }
  if (!res) {
    // The issuer's answer broke off: for the request that needed the token that is still "no
    // answer", so the mark of a lost platform answer must not travel on (only a context's end,
    // which callers test for).
    Err cause = res.error();
    if (const auto* lost = cause.As<http::BodyReadError>()) cause = lost->cause ? lost->cause : Err(cause.text());
    return Fail(Err::Wrap("token mint against " + issuer_ + ": " + res.error().text(), cause));
  }

  const http::Response& answer = *res;
  if (answer.status == 200) {
    TokenAnswer t;
    if (DecodeTokenAnswer(answer.body, t) && !t.access_token.empty()) {
      const std::int64_t secs = std::min(t.expires_in, kMaxLifetimeSeconds);
      const auto lifetime = secs > 0 ? std::chrono::seconds(secs) : kDefaultLifetime;
      token_ = t.access_token;
      expiry_ = timing_->Now() + lifetime;
      minted_at_ = started;
      return token_;
    }
    return Fail("token mint against " + issuer_ + ": unusable response");
  }
  // A 2xx body is a token answer of some sort: never quoted. Any other is shown cut, with any
  // secret field taken out.
  std::string shown = answer.status < 300 ? "an answer other than 200 is not a token answer"
                                          : CutText(RedactSecrets(TrimSpace(std::string_view(answer.body).substr(0, 1024))), 200);
  if (RefusedCredential(answer)) shown = "the issuer refused the credential (check api_key and api_secret): " + shown;
  return Fail("token mint against " + issuer_ + " \u2192 HTTP " + std::to_string(answer.status) + ": " + shown);
}

Result<http::Response> authTransport::attach(const Context& ctx, http::Request req, std::string& used,
                                            Timing::Clock::time_point refused_at) {
  auto token = tokens_->Token(ctx, refused_at);
  if (!token) return Fail(token.error());
  used = *token;
  req.headers.Set("Authorization", "Bearer " + *token);
  if (!projectID_.empty()) {
    req.headers.Set("X-Project-Id", projectID_);
    req.headers.Set("X-ZE5-Project", projectID_);
  }
  if (!userAgent_.empty()) req.headers.Set("User-Agent", userAgent_);
  return base_->RoundTrip(ctx, req);
}

Result<http::Response> authTransport::RoundTrip(const Context& ctx, const http::Request& req) {
  std::string used;
  auto first = attach(ctx, req, used);
  if (!first || first->status != 401) return first;
  // The 401 answer was read within the request's own limit and is dropped here.
  const auto refused_at = tokens_->Now();
  tokens_->Invalidate(used);
  return attach(ctx, req, used, refused_at);
}

}  // namespace ze5::client
