// Shared pieces of the client tests: a settable clock with recorded pauses, beside the client on
// the fake platform that every client test shares.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "client/client.h"
#include "client/timing.h"
#include "fakes/client_fixture.h"
#include "fakes/raw_server.h"

namespace ze5::client::testing {

class FakeTiming : public Timing {
 public:
  Clock::time_point Now() const override {
    std::lock_guard lock(mu_);
    return start_ + offset_;
  }
  // Records the pause, moves the clock on by it, and reports the context's end.
  Err Sleep(const Context& ctx, Clock::duration d) const override {
    std::function<void(int)> hook;
    int n;
    {
      std::lock_guard lock(mu_);
      pauses_.push_back(d);
      offset_ += d;
      n = static_cast<int>(pauses_.size());
      hook = on_sleep_;
    }
    if (hook) hook(n);
    return ctx.Done() ? ctx.Error() : Err();
  }
  void Advance(Clock::duration d) {
    std::lock_guard lock(mu_);
    offset_ += d;
  }
  std::vector<Clock::duration> Pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  void OnSleep(std::function<void(int)> hook) {
    std::lock_guard lock(mu_);
    on_sleep_ = std::move(hook);
  }

 private:
  mutable std::mutex mu_;
  Clock::time_point start_ = Clock::now();
  mutable Clock::duration offset_{0};
  mutable std::vector<Clock::duration> pauses_;
  std::function<void(int)> on_sleep_;
};

// A raw server standing for issuer, API and factory at once: it mints tokens and gives every
// other request to `answer`, which writes what it likes (false closes the connection).
class RawPlatform {
 public:
  std::function<bool(fakes::RawConn&)> answer;
  fakes::RawServer srv{[this](const fakes::RawRequest& r, fakes::RawConn& c) {
    if (r.target == "/oauth/v2/token") return c.Send(fakes::RawAnswer(200, fakes::kRawTokenAnswer));
    return answer(c);
  }};
  // A client of it; a zero time-out keeps the default.
  std::shared_ptr<Client> Make(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
    Config c;
    c.Endpoint = c.Issuer = c.FactoryEndpoint = srv.URL();
    c.APIKey = "id";
    c.APISecret = "secret";
    if (timeout.count() > 0) c.Timeout = timeout;
    return MustNew(c);
  }
};

}  // namespace ze5::client::testing
