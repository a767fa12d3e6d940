// How fast the provider is ready for a host: over N runs of the built binary (started as the
// host starts it, with automatic mutual TLS), the median time from process start to the
// handshake line, from there to a connected channel (connect, TLS and one health check, as a
// host does first), the first GetProviderSchema answer on that connection (and the sum: start
// to first answer, which the host waits for in all), a second schema
// call, Shutdown to exit, the process's CPU time (a load-independent view of the start-up
// cost) and its peak RSS.
//
//   build/bench/serve/serve_bench [runs=25]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_host.h"

using namespace ze5::testhost;
using Clock = std::chrono::steady_clock;

namespace {

// The process's peak resident set so far (VmHWM), in MiB. Not wait4's ru_maxrss: a child
// started with posix_spawn inherits the spawning process's high-water mark through exec.
double PeakRssMiB(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return static_cast<double>(kb) / 1024.0;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Report(const char* what, const std::vector<double>& v, const char* unit) {
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  std::printf("%-38s median %8.2f %s   (min %.2f, max %.2f)\n", what, Median(v), unit, *lo, *hi);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 25;
  if (runs < 1) runs = 25;
  std::vector<double> handshake, connected, first_schema, first_answer, warm_schema, exit_after, cpu, rss_ready, rss_served;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto plugin = Plugin::Start({});
    if (!plugin) {
      std::fprintf(stderr, "run %d: %s\n", i, plugin.error().text().c_str());
      return 1;
    }
    auto line = Clock::now();
    Plugin& p = **plugin;
    rss_ready.push_back(PeakRssMiB(p.pid()));
    auto before_connect = Clock::now();
    if (auto ok = p.CheckHealth(); !ok) {
      std::fprintf(stderr, "run %d: %s\n", i, ok.error().text().c_str());
      return 1;
    }
    connected.push_back(Ms(Clock::now() - before_connect));
    for (int call = 0; call < 2; ++call) {
      auto before = Clock::now();
      tfplugin6::GetProviderSchema::Response schema;
      auto ctx = CallContext();
      grpc::Status s = p.Provider().GetProviderSchema(ctx.get(), {}, &schema);
      if (!s.ok() || schema.provider().block().attributes_size() != 8) {
        std::fprintf(stderr, "run %d: GetProviderSchema failed: %s\n", i, s.error_message().c_str());
        return 1;
      }
      (call == 0 ? first_schema : warm_schema).push_back(Ms(Clock::now() - before));
    }
    rss_served.push_back(PeakRssMiB(p.pid()));
    auto asked = Clock::now();
    if (auto ok = p.Shutdown(); !ok) {
      std::fprintf(stderr, "run %d: %s\n", i, ok.error().text().c_str());
      return 1;
    }
    auto status = p.Wait();
    if (!status || !status->exited || status->code != 0) {
      std::fprintf(stderr, "run %d: the provider did not exit cleanly\n", i);
      return 1;
    }
    exit_after.push_back(Ms(Clock::now() - asked));
    handshake.push_back(Ms(line - start));
    // What the host waits for in all before its first answer (the RSS read left out).
    first_answer.push_back(handshake.back() + connected.back() + first_schema.back());
    cpu.push_back(status->cpu_ms);
  }
  std::printf("%d runs of %s\n", runs, ProviderBinary().c_str());
  Report("start -> handshake line", handshake, "ms");
  Report("handshake -> connected (TLS, health)", connected, "ms");
  Report("first GetProviderSchema, connected", first_schema, "ms");
  Report("start -> first schema answer, in all", first_answer, "ms");
  Report("second GetProviderSchema (warm)", warm_schema, "ms");
  Report("Shutdown -> process exit", exit_after, "ms");
  Report("CPU time, whole process life", cpu, "ms");
  Report("peak RSS (VmHWM) at the handshake line", rss_ready, "MiB");
  Report("peak RSS (VmHWM) after the schema calls", rss_served, "MiB");
  return 0;
}
