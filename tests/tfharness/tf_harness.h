// Runs the real host (the `terraform` on PATH) against a built plug-in: a temporary working
// directory with a CLI configuration whose dev_overrides point at the binary, and a .tf file.
// By default the plug-in is this build's ZE5 provider; the framework's tests name their own.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace ze5::e2e {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string All() const { return out + err; }
};

// Whether `terraform` can be run; tests skip loudly when not.
bool TerraformAvailable();

// Terraform boxes its diagnostics and wraps their lines: `s` with the box and the line breaks
// taken out (runs of white space as one space), for comparing texts.
std::string Flat(const std::string& s);

// The whole content of a file; empty when it cannot be read.
std::string ReadAll(const std::string& path);

// The plug-in the host is to start.
struct PluginUnderTest {
  std::string binary;  // path of the built executable
  std::string source;  // its address in required_providers, e.g. "registry.terraform.io/Velquara/ze5"
  std::string name;    // its local name and resource-type prefix, e.g. "ze5"
};

// This build's terraform-provider-ze5 (or the one ZE5_E2E_PROVIDER names).
PluginUnderTest Ze5Provider();

class TerraformDir {
 public:
  explicit TerraformDir(PluginUnderTest plugin = Ze5Provider());
  ~TerraformDir();
  TerraformDir(const TerraformDir&) = delete;
  TerraformDir& operator=(const TerraformDir&) = delete;

  const std::string& path() const { return dir_; }
  // Writes main.tf: the required_providers block, then `body`.
  void WriteConfig(const std::string& body) const;
  void WriteFile(const std::string& name, const std::string& content) const;
  void RemoveFile(const std::string& name) const;

  // terraform <args...> in the directory, with no colour and no prompts; `env` adds
  // "NAME=value" settings to the host's environment.
  Outcome Terraform(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const;
  // The same, with `during` run on this thread while the host runs, given the host's process
  // id (to interrupt it, or the plug-in it started); the outcome once the host has ended.
  Outcome TerraformWhile(const std::vector<std::string>& args, const std::function<void(int host_pid)>& during,
                         const std::vector<std::string>& env = {}) const;
  // terraform show -json, parsed (a null value when it did not parse).
  nlohmann::json Show() const;
  // The resources of the current state (root module), from show -json.
  std::vector<nlohmann::json> Resources() const;

 private:
  // The shell command that runs the host; with a `pid_file`, the host's process id goes there.
  std::string Command(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& pid_file) const;
  Outcome Collect(int status) const;

  PluginUnderTest plugin_;
  std::string dir_;
};

// The process id of the plug-in `plugin` that the host `host_pid` started; 0 when there is none.
int PluginProcess(int host_pid, const PluginUnderTest& plugin = Ze5Provider());

// `s` single-quoted for the shell.
std::string ShellQuote(const std::string& s);

// Whether process `pid` runs no more: it is gone, or a zombie that no one has reaped.
bool ProcessEnded(int pid);

// A provider block for the fake platform: endpoint, issuer, a credential and the CA file.
std::string ProviderBlock(const std::string& endpoint, const std::string& issuer, const std::string& ca_path,
                          const std::string& extra = "");

// The attributes that a plan's output shows as "(known after apply)" (new or changed), in the order
// shown, each as its name in the line ("created_at"); nested blocks add their attributes' names.
std::vector<std::string> KnownAfterApply(const std::string& plan_out);

}  // namespace ze5::e2e
