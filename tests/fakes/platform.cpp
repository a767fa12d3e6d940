/*
 * Starts the three servers on one certificate set and installs the token handler on the issuer.
 * The handler reads the delay and lifetime afresh for each token, so a setter affects later ones.
 */
#include "fakes/platform.h"

#include <thread>

namespace ze5::fakes {

Platform::Platform() : pki(Pki::Make("ze5 fake platform CA")), api(&pki), factory(&pki), issuer(&pki) {
  issuer.On("POST", kTokenPath, Server::Handler([this](const Recorded&) {
              if (long d = delay_ms_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
              std::string body = R"({"access_token":"tok-)" + std::to_string(++minted_) + R"(","token_type":"Bearer")";
              // With the default lifetime this adds ,"expires_in":3600 before the closing brace.
              if (has_lifetime_) body += R"(,"expires_in":)" + std::to_string(lifetime_.load());
              return Answer(200, body + "}");
            }));
}

void Platform::SetTokenLifetime(std::optional<std::int64_t> seconds) {
  has_lifetime_ = seconds.has_value();
  if (seconds) lifetime_ = *seconds;
}

void Platform::SetTokenDelay(std::chrono::milliseconds d) { delay_ms_ = static_cast<long>(d.count()); }

}  // namespace ze5::fakes
