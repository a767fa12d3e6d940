// Not timed tests: what a large stack costs the plug-in, in front of the real host and the fake
// platform. Run with --gtest_also_run_disabled_tests --gtest_filter='StackBenchmark.*'.
//
//   StackBenchmark.DISABLED_ApplyPlanDestroy   N objects (ZE5_BENCH_OBJECTS, default 500) of nine
//       cheap types: the plug-in's CPU per created object, per object of a fresh plan, per
//       destroyed object, and the TLS connections it opened per object.
//   StackBenchmark.DISABLED_WaitingServers     16 servers (ZE5_BENCH_SERVERS) that stay in BUILD
//       for 30 s (ZE5_BENCH_WAIT_SECONDS): the plug-in's CPU per server and second of waiting,
//       from the same apply without the wait.
//   StackBenchmark.DISABLED_OneInterruptInALargeApply   N objects (default 1000) applied at
//       -parallelism=64, each create answered after 300 ms (ZE5_BENCH_CREATE_MS), with one SIGINT
//       once a third of the requests were made: how many objects the
//       platform holds that the state does not (untracked), then the apply to its end and the
//       destroy, which must leave nothing.
//
// The plug-in's CPU comes from its own account ("plugin: used N ms of CPU", logged as it ends),
// summed over every plug-in process of a host command.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compute_fixture.h"
#include "credential_store.h"
#include "data_store.h"
#include "dns_store.h"
#include "keypair_store.h"
#include "secret_store.h"
#include "security_group_store.h"
#include "w7_store.h"

namespace ze5::e2e {
namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The plug-in's CPU over a host command, in ms, from the provider log at `path`.
double PluginCpu(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  double total = 0;
  int processes = 0;
  while (std::getline(in, line)) {
    const auto at = line.find("plugin: used ");
    if (at == std::string::npos) continue;
    total += std::atof(line.c_str() + at + 13);
    ++processes;
  }
  return processes == 0 ? -1 : total;
}

// The user and system CPU of process `pid` so far, in ms (10 ms steps); -1 when it is gone.
double ProcessCpu(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return -1;
  // Fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Distinct client connections among the requests after the first `mark`.
std::size_t ConnectionsSince(const fakes::Server& s, std::size_t mark) {
  const auto all = s.Requests();
  std::set<int> ports;
  for (std::size_t i = mark; i < all.size(); ++i) ports.insert(all[i].remote_port);
  return ports.size();
}

// The fake platform with the nine cheap services.
class StackBenchmark : public ComputeTest {
 protected:
  KeypairStore keys{fake.api};
  W7Store w7{fake.api};
  SecretStore secrets{fake.api};
  SecurityGroupStore groups{fake.api};
  DNSStore dns{fake.api};
  CredentialStore creds{fake.api};
  DataStore data{fake.api};

  // `n` objects, nine types in turn (a DNS record on the zone made just before it).
  std::string Stack(int n) {
    std::string hcl;
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(i / 9);
      switch (i % 9) {
        case 0:
          keys.Serve("key-" + k, "key-" + k);
          hcl += "resource \"ze5_keypair\" \"k" + k + "\" {\n  name = \"key-" + k +
                 "\"\n  public_key = \"ssh-ed25519 AAAA" + k + "\"\n}\n";
          break;
        case 1:
          hcl += "resource \"ze5_webhook\" \"w" + k + "\" {\n  url = \"https://hooks.example.com/" + k +
                 "\"\n  topics = [\"compute.server.deleted\"]\n}\n";
          break;
        case 2:
          hcl += "resource \"ze5_budget\" \"b" + k + "\" {\n  amount_cents = " + std::to_string(1000 + i) + "\n}\n";
          break;
        case 3:
          hcl += "resource \"ze5_secret\" \"s" + k + "\" {\n  name = \"sec-" + k + "\"\n  payload = \"p" + k + "\"\n}\n";
          break;
        case 4:
          hcl += "resource \"ze5_security_group\" \"g" + k + "\" {\n  name = \"grp-" + k + "\"\n}\n";
          break;
        case 5:
          hcl += "resource \"ze5_dns_zone\" \"z" + k + "\" {\n  name = \"z" + k + ".example.com.\"\n}\n";
          break;
        case 6:
          hcl += "resource \"ze5_dns_record\" \"r" + k + "\" {\n  zone_id = ze5_dns_zone.z" + k + ".id\n  name = \"www.z" +
                 k + ".example.com.\"\n  type = \"A\"\n  records = [\"192.0.2.1\"]\n}\n";
          break;
        case 7:
          hcl += "resource \"ze5_credential\" \"c" + k + "\" {\n  label = \"ci-" + k + "\"\n  tier = 1\n}\n";
          break;
        case 8:
          hcl += "resource \"ze5_bucket\" \"bk" + k + "\" {\n  name = \"bucket-" + k + "\"\n}\n";
          break;
      }
    }
    return hcl;
  }

  // Four lookups every plan reads besides the resources.
  std::string Lookups() {
    const std::string proxy = "/v1/openstack/";
    fake.api.On("GET", proxy + "image/v2/images", {200, R"({"images":[{"id":"i1","name":"ubuntu"}]})"});
    fake.api.On("GET", "/v1/whoami", {200, R"({"tenant_id":"t1"})"});
    fake.api.On("GET", proxy + "compute/v2.1/servers/detail", {200, R"({"servers":[{"id":"s1","name":"web"}]})"});
    return "data \"ze5_images\" \"a\" { name = \"ubuntu\" }\ndata \"ze5_flavors\" \"a\" {}\n"
           "data \"ze5_project\" \"a\" {}\ndata \"ze5_server\" \"a\" { name = \"web\" }\n";
  }

  struct Run {
    Outcome outcome;
    double cpu_ms = 0;        // the plug-in's own account, over every process of the command
    double sampled_cpu_ms = 0;  // the same from /proc, looked at every 2 ms (any build of the plug-in)
    std::size_t connections;  // new client connections to the API and the issuer
    double seconds = 0;
    // The plug-in's own account when it gives one (a build that logs it), else the sampled figure.
    double Cpu() const { return cpu_ms >= 0 ? cpu_ms : sampled_cpu_ms; }
  };
  Run Host(const std::vector<std::string>& args, const std::function<void(int)>& during = {}) {
    static int n = 0;
    const std::string log = dir.path() + "/provider-" + std::to_string(++n) + ".log";
    const std::size_t api_mark = fake.api.Requests().size(), issuer_mark = fake.issuer.Requests().size();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> env = {"TF_LOG_PROVIDER=debug", "TF_LOG_PATH=" + log};
    Run r;
    std::map<int, double> sampled;  // plug-in process -> its CPU at the last look, ms
    r.outcome = dir.TerraformWhile(
        args,
        [&](int host_pid) {
          std::thread user;
          if (during) user = std::thread(during, host_pid);
          while (!ProcessEnded(host_pid)) {
            if (const int pid = PluginProcess(host_pid); pid > 0) {
              if (const double ms = ProcessCpu(pid); ms >= 0) sampled[pid] = ms;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          if (user.joinable()) user.join();
        },
        env);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu_ms = PluginCpu(log);
    for (const auto& [pid, ms] : sampled) r.sampled_cpu_ms += ms;
    r.connections = ConnectionsSince(fake.api, api_mark) + ConnectionsSince(fake.issuer, issuer_mark);
    return r;
  }
};

TEST_F(StackBenchmark, DISABLED_ApplyPlanDestroy) {
  const int n = EnvInt("ZE5_BENCH_OBJECTS", 500);
  Configure(Lookups() + Stack(n));
  Run apply = Host({"apply", "-auto-approve"});
  ASSERT_EQ(apply.outcome.exit_code, 0) << apply.outcome.All();
  dir.RemoveFile(".terraform.lock.hcl");
  Run plan = Host({"plan", "-detailed-exitcode"});
  ASSERT_EQ(plan.outcome.exit_code, 0) << plan.outcome.All();
  Run destroy = Host({"destroy", "-auto-approve"});
  ASSERT_EQ(destroy.outcome.exit_code, 0) << destroy.outcome.All();
  EXPECT_TRUE(w7.Empty() && secrets.Empty() && groups.Empty() && dns.Empty() && data.Empty());

  std::printf("%d objects (9 types) and 4 lookups, Terraform default parallelism\n", n);
  auto row = [n](const char* what, const Run& r) {
    std::printf("  %-8s %6.1f s wall, plug-in CPU %8.1f ms = %.3f ms per object (from /proc: %.0f ms), %zu TLS "
                "connections = %.3f per object\n",
                what, r.seconds, r.Cpu(), r.Cpu() / n, r.sampled_cpu_ms, r.connections,
                static_cast<double>(r.connections) / n);
  };
  row("apply", apply);
  row("plan", plan);
  row("destroy", destroy);
  std::printf("  CPU per created object / per object of the plan: %.1fx; per destroyed object: %.1fx\n",
              apply.Cpu() / plan.Cpu(), destroy.Cpu() / plan.Cpu());
}

TEST_F(StackBenchmark, DISABLED_WaitingServers) {
  const int servers = EnvInt("ZE5_BENCH_SERVERS", 16);
  const int wait_s = EnvInt("ZE5_BENCH_WAIT_SECONDS", 30);
  std::string hcl;
  for (int i = 0; i < servers; ++i) {
    hcl += "resource \"ze5_server\" \"s" + std::to_string(i) + "\" {\n  name = \"srv-" + std::to_string(i) +
           "\"\n  image_id = \"img-1\"\n  flavor_id = \"fl-small\"\n  key_pair = \"k1\"\n}\n";
  }
  Configure(hcl);
  // Without a wait: what the creates themselves cost.
  Run quick = Host({"apply", "-auto-approve"});
  ASSERT_EQ(quick.outcome.exit_code, 0) << quick.outcome.All();
  ASSERT_EQ(Host({"destroy", "-auto-approve"}).outcome.exit_code, 0);
  // The same, with every server in BUILD for the wait.
  store.SetBootStatus("BUILD");
  Run waited = Host({"apply", "-auto-approve"}, [&](int) {
    std::this_thread::sleep_for(std::chrono::seconds(wait_s));
    store.FinishBoots();
  });
  ASSERT_EQ(waited.outcome.exit_code, 0) << waited.outcome.All();
  const double extra = waited.Cpu() - quick.Cpu();
  std::printf("%d servers waiting %d s in BUILD: plug-in CPU %.1f ms (%.1f ms without the wait), "
              "%.4f ms per server and second of waiting\n",
              servers, wait_s, waited.Cpu(), quick.Cpu(), extra / (servers * wait_s));
}

TEST_F(StackBenchmark, DISABLED_OneInterruptInALargeApply) {
  const int n = EnvInt("ZE5_BENCH_OBJECTS", 1000);
  Configure(Stack(n));
  // Creates take the platform a while to answer (what they make exists at once), so that the
  // signal finds some of them in flight.
  fake.api.Slow("POST", std::chrono::milliseconds(EnvInt("ZE5_BENCH_CREATE_MS", 300)));
  auto made = [&] { return fake.api.Requests().size(); };
  Run interrupted = Host({"apply", "-auto-approve", "-parallelism=64"}, [&](int host_pid) {
    while (made() < static_cast<std::size_t>(n / 3)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(host_pid, SIGINT);
  });
  // What the platform holds, against what the state tracks.
  std::set<std::string> tracked;
  for (const auto& r : dir.Resources()) {
    const auto& v = r["values"];
    if (v.contains("id") && v["id"].is_string()) tracked.insert(v["id"].get<std::string>());
    if (v.contains("name") && v["name"].is_string()) tracked.insert(v["name"].get<std::string>());
  }
  int held = 0, untracked = 0;
  auto count = [&](const std::string& id, bool exists) {
    if (!exists) return;
    ++held;
    if (!tracked.count(id)) {
      ++untracked;
      std::printf("  untracked: %s\n", id.c_str());
    }
  };
  const int units = (n + 8) / 9;
  for (int i = 1; i <= units + 5; ++i) {
    const std::string k = std::to_string(i);
    count("wh-" + k, !w7.Webhook("wh-" + k).is_null());
    count("bud-" + k, !w7.Budget("bud-" + k).is_null());
    count("sec-" + k, !secrets.Stored("sec-" + k).is_null());
    count("sg-" + k, !groups.Group("sg-" + k).is_null());
    count("zone-" + k, !dns.Zone("zone-" + k).is_null());
    count("rs-" + k, !dns.Record("rs-" + k).is_null());
    const nlohmann::json c = creds.Stored("cred-" + k);
    count("cred-" + k, c.is_object() && !c.value("revoked", false));
    count("bucket-" + std::to_string(i - 1), !data.Bucket("bucket-" + std::to_string(i - 1)).is_null());
  }
  std::printf("%d objects at -parallelism=64, one SIGINT after %d requests: the host ended with %d after %.1f s; "
              "the platform holds %d of the objects (keypairs not counted), %d of them untracked\n",
              n, n / 3, interrupted.outcome.exit_code, interrupted.seconds, held, untracked);
  EXPECT_EQ(untracked, 0);

  Run rest = Host({"apply", "-auto-approve", "-parallelism=64"});
  EXPECT_EQ(rest.outcome.exit_code, 0) << rest.outcome.All().substr(0, 4000);
  Run destroy = Host({"destroy", "-auto-approve", "-parallelism=64"});
  EXPECT_EQ(destroy.outcome.exit_code, 0) << destroy.outcome.All().substr(0, 4000);
  EXPECT_TRUE(w7.Empty());
  EXPECT_TRUE(secrets.Empty());
  EXPECT_TRUE(groups.Empty());
  EXPECT_TRUE(dns.Empty());
  EXPECT_TRUE(data.Empty());
  EXPECT_FALSE(creds.AnyActive());
}

}  // namespace
}  // namespace ze5::e2e
