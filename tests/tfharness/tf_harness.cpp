/*
 * Runs the host inside a scratch folder made by the constructor, with each run built as one shell
 * command whose output streams land in out.txt and err.txt. Collect turns the wait status and
 * those two files into an Outcome, so runs on one TerraformDir must follow one another: the next
 * run overwrites both files. The /proc functions find the plug-in as a child of the host id that
 * TerraformWhile hands out, and the text functions reduce the host's output to comparable pieces.
 */
#include "tf_harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace ze5::e2e {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Reads to end of stream instead of asking for a size, which also suits /proc files, whose
// reported size is 0.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TerraformAvailable() { return std::system("terraform version >/dev/null 2>&1") == 0; }

PluginUnderTest Ze5Provider() {
  // ZE5_E2E_PROVIDER names another build of the provider (a benchmark's "before").
  const char* other = std::getenv("ZE5_E2E_PROVIDER");
  // A variable that is set but empty counts as unset. ZE5_REGISTRY_HOST must be a string literal,
  // since it is joined to the path at compile time.
  return {other && *other ? other : ZE5_PROVIDER_BINARY, ZE5_REGISTRY_HOST "/Velquara/ze5", "ze5"};
}

TerraformDir::TerraformDir(PluginUnderTest plugin) : plugin_(std::move(plugin)) {
  std::string tmpl = (fs::temp_directory_path() / "ze5-e2e-XXXXXX").string();
  // mkdtemp replaces the Xs in place, hence the writable buffer. On failure dir_ stays empty,
  // which tells the destructor that there is nothing to delete.
  if (mkdtemp(tmpl.data()) == nullptr) return;
  dir_ = tmpl;
  // dev_overrides: the host takes the plug-in from a folder of ours, where it must be named
  // terraform-provider-<name>; no registry and no `terraform init`.
  std::error_code ec;
  fs::create_directories(dir_ + "/bin", ec);
  fs::create_symlink(plugin_.binary, dir_ + "/bin/terraform-provider-" + plugin_.name, ec);
  WriteFile("cli.tfrc", "provider_installation {\n  dev_overrides {\n    \"" + plugin_.source + "\" = \"" + dir_ +
                            "/bin\"\n  }\n  direct {}\n}\n");
}

TerraformDir::~TerraformDir() {
  if (dir_.empty() || std::getenv("ZE5_E2E_KEEP")) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// The source written here must equal the address under dev_overrides in cli.tfrc, or the override
// would not apply; both come from plugin_.
void TerraformDir::WriteConfig(const std::string& body) const {
  WriteFile("main.tf", "terraform {\n  required_providers {\n    " + plugin_.name + " = {\n      source = \"" +
                           plugin_.source + "\"\n    }\n  }\n}\n\n" + body);
}

void TerraformDir::WriteFile(const std::string& name, const std::string& content) const {
  std::ofstream(dir_ + "/" + name) << content;
}

void TerraformDir::RemoveFile(const std::string& name) const {
  std::error_code ec;
  fs::remove(dir_ + "/" + name, ec);
}

std::string TerraformDir::Command(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                  const std::string& pid_file) const {
  // A clean environment for the host: our CLI configuration, no update check, and none of
  // the ZE5_* settings of whoever runs the tests. With a pid file, the shell writes its own id
  // and becomes the host (exec), so the id is the host's.
  std::string cmd = "cd " + ShellQuote(dir_) + " && ";
  // exec keeps the process id, and so does env when it starts terraform. PluginProcess relies on
  // this, as it looks for direct children of that id.
  if (!pid_file.empty()) cmd += "echo $$ >" + ShellQuote(pid_file) + " && exec ";
  cmd += "env -u ZE5_ENDPOINT -u ZE5_API_KEY -u ZE5_API_SECRET -u ZE5_PROJECT_ID -u ZE5_ISSUER"
         " -u ZE5_CA_BUNDLE -u ZE5_INSECURE -u ZE5_FACTORY_ENDPOINT -u TF_LOG"
         " TF_CLI_CONFIG_FILE=" + ShellQuote(dir_ + "/cli.tfrc") +
         " CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1 TF_INPUT=0";
  // These follow the -u options and the defaults, so a caller can set TF_LOG again or replace a
  // default.
  for (const std::string& e : env) cmd += " " + ShellQuote(e);
  cmd += " terraform";
  for (const std::string& a : args) cmd += " " + ShellQuote(a);
  cmd += " -no-color >" + ShellQuote(dir_ + "/out.txt") + " 2>" + ShellQuote(dir_ + "/err.txt") + " </dev/null";
  return cmd;
}

Outcome TerraformDir::Terraform(const std::vector<std::string>& args, const std::vector<std::string>& env) const {
  return Collect(std::system(Command(args, env, "").c_str()));
}

Outcome TerraformDir::TerraformWhile(const std::vector<std::string>& args, const std::function<void(int)>& during,
                                     const std::vector<std::string>& env) const {
  const std::string pid_file = dir_ + "/host.pid";
  // An id left by an earlier run would otherwise be read at once and passed to `during`.
  RemoveFile("host.pid");
  const std::string cmd = Command(args, env, pid_file);
  int status = -1;
  std::thread host([&] { status = std::system(cmd.c_str()); });
  int pid = 0;
  // Polls for up to about 30 s (3000 waits of 10 ms). If no id appears, `during` is skipped, but
  // the run is still joined and collected.
  for (int i = 0; i < 3000 && pid <= 0; ++i) {
    std::ifstream in(pid_file);
    // The shell creates the file before echo fills it, so an empty read means try again.
    if (!(in >> pid)) pid = 0;
    if (pid <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid > 0) during(pid);
  host.join();
  return Collect(status);
}

namespace {

struct ProcStat {
  std::string state;
  int ppid = 0;
};

// The state and parent of the process whose /proc folder is `proc`; nothing when it is gone.
std::optional<ProcStat> Stat(const std::string& proc) {
  // "pid (comm) state ppid ...": comm may hold spaces, so read after the last ')'.
  const std::string stat = ReadAll(proc + "/stat");
  // For "12 (a) b) S 7" the last ')' leaves " S 7", giving state S and parent 7; the first one
  // would give "b)" as the state.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  ProcStat out;
  if (!(rest >> out.state >> out.ppid)) return std::nullopt;
  return out;
}

}  // namespace

int PluginProcess(int host_pid, const PluginUnderTest& plugin) {
  const std::string wanted = fs::path(plugin.binary).filename().string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only numeric folders are processes; this also keeps std::stoi below from meeting a name such
    // as "self".
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = Stat(entry.path().string());
    if (!stat || stat->ppid != host_pid) continue;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    // The exe link names the file behind our symlink, so the comparison uses the binary's own
    // name, not terraform-provider-<name>.
    if (!ec && exe.filename().string() == wanted) return std::stoi(name);
  }
  return 0;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so it closes, adds an escaped one and reopens:
  // a'b becomes 'a'\''b'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool ProcessEnded(int pid) {
  const auto stat = Stat("/proc/" + std::to_string(pid));
  return !stat || stat->state == "Z" || stat->state == "X";
}

Outcome TerraformDir::Collect(int status) const {
  Outcome r;
  // A wait status of 256 gives exit code 1. A status that is not a normal exit, including -1 from
  // a failed std::system, gives -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadAll(dir_ + "/out.txt");
  r.err = ReadAll(dir_ + "/err.txt");
  return r;
}

nlohmann::json TerraformDir::Show() const {
  Outcome r = Terraform({"show", "-json"});
  // With exceptions off, bad JSON yields a discarded value, for which is_object() is false;
  // Resources depends on that.
  return nlohmann::json::parse(r.out, nullptr, false);
}

std::vector<nlohmann::json> TerraformDir::Resources() const {
  nlohmann::json j = Show();
  std::vector<nlohmann::json> out;
  if (!j.is_object() || !j.contains("values")) return out;
  // A missing root_module is inserted here as null, on which contains() is false, so the result is
  // an empty list.
  const auto& root = j["values"]["root_module"];
  if (root.contains("resources"))
    for (const auto& r : root["resources"]) out.push_back(r);
  return out;
}

// Values go in verbatim, without escaping. `extra` lands inside the block, so it must consist of
// whole lines ending in a newline.
std::string ProviderBlock(const std::string& endpoint, const std::string& issuer, const std::string& ca_path,
                          const std::string& extra) {
  return "provider \"ze5\" {\n  endpoint   = \"" + endpoint + "\"\n  issuer     = \"" + issuer +
         "\"\n  api_key    = \"e2e-client\"\n  api_secret = \"e2e-secret\"\n  ca_bundle  = \"" + ca_path + "\"\n" +
         extra + "}\n\n";
}

std::vector<std::string> KnownAfterApply(const std::string& plan_out) {
  std::vector<std::string> out;
  std::istringstream lines(plan_out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(known after apply)") == std::string::npos) continue;
    // In "  + id   = (known after apply)" the match is at 8; stepping back over the padding puts
    // end at 6 and begin at 4, giving "id".
    const std::size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    std::size_t end = eq;
    while (end > 0 && line[end - 1] == ' ') --end;
    std::size_t begin = end;
    while (begin > 0 && line[begin - 1] != ' ') --begin;
    out.push_back(line.substr(begin, end - begin));
  }
  return out;
}

std::string Flat(const std::string& s) {
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 3, "\u2502") == 0) {
      // The box character takes three bytes in UTF-8: two are skipped here and the third by the
      // loop's ++i.
      i += 2;
      blank = true;
      continue;
    }
    const char c = s[i];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      blank = true;
      continue;
    }
    // A blank is written only once more text follows, so runs collapse and none remains at either
    // end: " a \n b " becomes "a b".
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace ze5::e2e
