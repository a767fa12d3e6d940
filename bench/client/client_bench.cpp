// Requests per second through Client::Do against the loopback fake platform (HTTPS, kept-alive
// connections), and how many TCP connections 1,000 sequential requests open.
#include <benchmark/benchmark.h>

#include "client/client.h"
#include "fakes/platform.h"

namespace {

using ze5::Context;
using ze5::client::Config;

struct Fixture {
  ze5::fakes::Platform platform;
  std::shared_ptr<ze5::client::Client> client;

  Fixture() {
    platform.api.On("GET", "/v1/ping", ze5::fakes::Answer(200, R"({"ok":true})"));
    platform.api.On("POST", "/v1/ping", ze5::fakes::Answer(201, R"({"ok":true})"));
    client = Make();
  }
  std::shared_ptr<ze5::client::Client> Make() {
    Config c;
    c.Endpoint = platform.api.URL();
    c.Issuer = platform.issuer.URL();
    c.APIKey = "bench";
    c.APISecret = "bench";
    c.CABundle = platform.pki.ca_pem;
    auto r = ze5::client::New(c);
    if (!r) std::abort();
    return *r;
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_Do(benchmark::State& state) {
  auto& f = Shared();
  for (auto _ : state) {
    ze5::client::Json out;
    auto st = f.client->Do(Context::Background(), "GET", "/v1/ping", nullptr, ze5::client::Into(out));
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Do)->Threads(1)->Threads(16)->UseRealTime();

// What sending a create once costs: every request other than GET and HEAD opens a connection of
// its own (TCP and TLS handshake, the TLS session resumed), where a GET reuses one.
void BM_Post(benchmark::State& state) {
  auto& f = Shared();
  const ze5::client::Json in = {{"name", "n1"}};
  for (auto _ : state) {
    ze5::client::Json out;
    auto st = f.client->Do(Context::Background(), "POST", "/v1/ping", &in, ze5::client::Into(out));
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Post)->Threads(1)->Threads(16)->UseRealTime();

void BM_ConnectionsFor1000Sequential(benchmark::State& state) {
  for (auto _ : state) {
    Fixture f;  // a fresh platform and client: count only this run's connections
    for (int i = 0; i < 1000; ++i) {
      if (!f.client->Do(Context::Background(), "GET", "/v1/ping")) state.SkipWithError("request failed");
    }
    state.counters["api_connections"] = static_cast<double>(f.platform.api.Connections());
    state.counters["issuer_connections"] = static_cast<double>(f.platform.issuer.Connections());
  }
}
BENCHMARK(BM_ConnectionsFor1000Sequential)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
