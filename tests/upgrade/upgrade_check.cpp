// The upgrade check: the previous release applies a stack of every resource type and lookup on
// the fakes, then this release takes the state over. Run by scripts/upgrade-check.sh, which
// builds both binaries and names them in ZE5_UPGRADE_OLD and ZE5_UPGRADE_NEW.
//
// Scenarios, each on fresh fakes:
//   created   the stack as the previous release made it;
//   imported  every object taken back in by import blocks under the previous release (the
//             router's gateway left out of the configuration, as its documents allowed), then
//             applied by it;
//   outside   other hands changed objects after the previous release's apply;
//   outside (previous release)  the same, with the previous release going on: what it did.
// Then: `plan -detailed-exitcode` exits 0 (outside: only the changed objects plan), the apply
// sends no write (outside: only for the changed objects, and the next plan is empty),
// `plan -refresh-only -detailed-exitcode` exits 0, and the destroy leaves nothing. Prints per
// type: clean or not, and why; exits 1 when any type is not clean. With ZE5_E2E_KEEP=1 each
// scenario's folder stays (its path in the progress lines), with the state the previous release
// wrote in previous-release.tfstate.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stack.h"
#include "tf_harness.h"

namespace ze5::upgrade {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A value as one short line.
std::string Short(const Json& v) {
  std::string s = v.is_null() ? "null" : v.dump();
  if (s.size() > 70) s = s.substr(0, 67) + "...";
  return s;
}

bool Marked(const Json& sensitive, const std::string& key) {
  return sensitive.is_boolean() ? sensitive.get<bool>()
                                : sensitive.is_object() && sensitive.contains(key) && sensitive[key] == true;
}

// The top-level attributes that differ between `before` and `after`, as "key: old -> new".
std::string Differences(const Json& change) {
  const Json before = change.value("before", Json::object());
  const Json after = change.value("after", Json::object());
  const Json unknown = change.value("after_unknown", Json::object());
  std::set<std::string> keys;
  for (const Json* side : {&before, &after})
    if (side->is_object())
      for (const auto& [k, v] : side->items()) keys.insert(k);
  std::string out;
  for (const std::string& k : keys) {
    const Json b = before.is_object() ? before.value(k, Json()) : Json();
    const Json a = after.is_object() ? after.value(k, Json()) : Json();
    const bool later = unknown.is_object() && unknown.value(k, Json(false)) != false;
    if (b == a && !later) continue;
    const bool hidden = Marked(change.value("before_sensitive", Json()), k) ||
                        Marked(change.value("after_sensitive", Json()), k);
    out += (out.empty() ? "" : ", ") + k + ": " + (hidden ? "(sensitive)" : Short(b)) + " -> " +
           (later ? "(known after apply)" : hidden ? "(sensitive)" : Short(a));
  }
  return out;
}

// The managed instances of a terraform.tfstate by address.
std::map<std::string, Json> InstancesByAddress(const Json& state) {
  std::map<std::string, Json> out;
  if (!state.is_object()) return out;
  for (const auto& r : state.value("resources", Json::array()))
    if (r.value("mode", "") == "managed" && !r.value("instances", Json::array()).empty())
      out[r.value("type", "") + "." + r.value("name", "")] = r["instances"][0];
  return out;
}

std::string TypeOf(const std::string& address) { return address.substr(0, address.find('.')); }

struct Finding {
  std::string type;
  std::string why;
};

class Scenario {
 public:
  Scenario(std::string name, std::string first, std::string then, bool imported, bool outside)
      : name_(std::move(name)), then_(std::move(then)), imported_(imported), outside_(outside),
        dir_(e2e::PluginUnderTest{first, ZE5_REGISTRY_HOST "/Velquara/ze5", "ze5"}) {
    dir_.WriteFile("ca.pem", stack_.main.pki.ca_pem);
    dir_.WriteFile("ca-lb.pem", stack_.lb.pki.ca_pem);
  }

  const std::string& name() const { return name_; }
  const std::vector<Finding>& findings() const { return findings_; }
  const std::vector<std::string>& notes() const { return notes_; }
  const std::set<std::string>& touched() const { return touched_; }
  const std::set<std::string>& undecided() const { return undecided_; }
  const std::set<std::string>& marks_only() const { return marks_only_; }
  const std::map<std::string, std::string>& state_forms() const { return state_forms_; }

  void Run() {
    if (!Previous()) return;
    Use(then_);
    Then();
  }

 private:
  e2e::Outcome Tf(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    e2e::Outcome o = dir_.Terraform(args);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::cerr << "  [" << name_ << "] " << dir_.path() << ": terraform";
    for (const auto& a : args) std::cerr << ' ' << a;
    std::cerr << " -> " << o.exit_code << " (" << secs.count() << "s)\n";
    return o;
  }
  Json State() const {
    std::ifstream in(dir_.path() + "/terraform.tfstate");
    return Json::parse(in, nullptr, false);
  }
  void Use(const std::string& binary) {
    const fs::path link = fs::path(dir_.path()) / "bin" / "terraform-provider-ze5";
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(binary, link, ec);
  }
  void Configure() {
    dir_.WriteConfig(stack_.Config(dir_.path() + "/ca.pem", dir_.path() + "/ca-lb.pem", written_as_imported_));
  }
  void Find(const std::string& type, const std::string& why) { findings_.push_back({type, why}); }
  static std::string Tail(const e2e::Outcome& o) {
    std::string all = o.All();
    if (all.size() > 1500) all = "..." + all.substr(all.size() - 1500);
    return all;
  }

  // The previous release's part: apply, import, the outside changes. False when it could not.
  bool Previous() {
    Configure();
    e2e::Outcome made = Tf({"apply", "-auto-approve"});
    if (made.exit_code != 0) {
      Find("(stack)", "the previous release's apply failed:\n" + Tail(made));
      return false;
    }
    if (imported_ && !Import()) return false;
    e2e::Outcome again = Tf({"plan", "-detailed-exitcode", "-out=old.tfplan"});
    if (again.exit_code != 0) notes_.push_back("the previous release itself plans a change here:\n" + Planned("old.tfplan"));
    old_state_ = State();
    dir_.WriteFile("previous-release.tfstate", old_state_.dump(2));  // kept with ZE5_E2E_KEEP=1
    Tf({"plan", "-refresh-only", "-out=old-refresh.tfplan"});
    old_values_ = PriorValues("old-refresh.tfplan");
    if (outside_)
      for (const std::string& line : stack_.ChangeOutside(old_state_)) {
        notes_.push_back("outside: " + line);
        touched_.insert(line.substr(0, line.find(':')));
      }
    return true;
  }

  // Every object the previous release takes in by import without replacing it is forgotten and
  // imported under the configuration a user of imported objects writes, then applied as it does.
  bool Import() {
    const Json made = State();
    const std::string saved = e2e::ReadAll(dir_.path() + "/terraform.tfstate");
    dir_.RemoveFile("terraform.tfstate");
    dir_.RemoveFile("terraform.tfstate.backup");
    written_as_imported_ = true;
    dir_.WriteFile("imports.tf", Stack::ImportBlocks(made, {}));
    Configure();
    Tf({"plan", "-out=import.tfplan"});
    std::set<std::string> replaced;
    for (const auto& [address, actions] : Actions("import.tfplan"))
      if (actions.find("create") != std::string::npos || actions.find("delete") != std::string::npos)
        replaced.insert(address);
    for (const auto& [type, what] : Changes("import.tfplan", "resource_changes"))
      if (what.find("create") != std::string::npos) notes_.push_back("after an import the previous release plans: " + what);
    dir_.WriteFile("terraform.tfstate", saved);
    std::vector<std::string> forget = {"state", "rm"};
    for (const auto& [address, instance] : InstancesByAddress(made))
      if (!replaced.count(address)) forget.push_back(address);
    if (Tf(forget).exit_code != 0) {
      Find("(stack)", "terraform state rm failed");
      return false;
    }
    dir_.WriteFile("imports.tf", Stack::ImportBlocks(made, replaced));
    e2e::Outcome imported = Tf({"apply", "-auto-approve"});
    dir_.RemoveFile("imports.tf");
    if (imported.exit_code != 0) {
      Find("(stack)", "the previous release's import failed:\n" + Tail(imported));
      return false;
    }
    std::string kept;
    for (const std::string& a : replaced) kept += " " + a;
    if (!kept.empty()) notes_.push_back("kept as made (the previous release replaces them after an import):" + kept);
    if (imported.out.find(", 0 to add, 0 to change, 0 to destroy") == std::string::npos &&
        imported.out.find("0 added, 0 changed, 0 destroyed") == std::string::npos)
      notes_.push_back("the previous release's apply with the imports changed more than it imported");
    return true;
  }

  // The address and actions ("update", "delete+create") of each change of a saved plan.
  std::vector<std::pair<std::string, std::string>> Actions(const std::string& plan) {
    std::vector<std::pair<std::string, std::string>> out;
    const Json j = Json::parse(dir_.Terraform({"show", "-json", plan}).out, nullptr, false);
    if (!j.is_object()) return out;
    for (const auto& rc : j.value("resource_changes", Json::array())) {
      std::string acts;
      for (const auto& a : rc["change"].value("actions", Json::array())) acts += (acts.empty() ? "" : "+") + a.get<std::string>();
      if (acts != "no-op") out.emplace_back(rc.value("address", ""), acts);
    }
    return out;
  }

  // This release (or, for the baseline, the previous one again) takes over.
  void Then() {
    // The plan.
    e2e::Outcome plan = Tf({"plan", "-detailed-exitcode", "-out=new.tfplan"});
    if (plan.exit_code == 1) Find("(stack)", "the plan failed:\n" + Tail(plan));
    const std::set<std::string> marks_only = MarksOnly("new.tfplan");
    for (const auto& [type, what] : Changes("new.tfplan", "resource_changes"))
      if (touched_.count(type)) notes_.push_back("planned for the outside change: " + what);
      else if (marks_only.count(what.substr(0, what.find(' ')))) {
        marks_only_.insert(type);
        notes_.push_back("the host rewrites the sensitive paths of the state once: " + what);
      } else
        Find(type, "plan: " + what);

    // The apply: no write but for what changed outside.
    const Stack::Marks mark = stack_.Mark();
    e2e::Outcome applied = Tf({"apply", "-auto-approve"});
    if (applied.exit_code != 0) Find("(stack)", "the apply failed:\n" + Tail(applied));
    for (const Write& w : stack_.WritesSince(mark))
      if (!touched_.count(w.type)) Find(w.type.empty() ? "(stack)" : w.type, "apply sent: " + w.line);
      else notes_.push_back("sent for the outside change: " + w.line);
    if (outside_ || !marks_only.empty()) {
      e2e::Outcome next = Tf({"plan", "-detailed-exitcode", "-out=next.tfplan"});
      if (next.exit_code == 1) Find("(stack)", "the plan after the apply failed:\n" + Tail(next));
      for (const auto& [type, what] : Changes("next.tfplan", "resource_changes"))
        Find(type, "still planned after one apply: " + what);
    }

    // The refresh finds nothing to change.
    e2e::Outcome refresh = Tf({"plan", "-refresh-only", "-detailed-exitcode", "-out=refresh.tfplan"});
    if (refresh.exit_code == 1) Find("(stack)", "the refresh-only plan failed:\n" + Tail(refresh));
    if (refresh.exit_code == 2) {
      for (const auto& [type, what] : Changes("refresh.tfplan", "resource_drift")) Find(type, "refresh-only: drift: " + what);
      // Which objects make it exit 2, drift shown or not: each refreshed alone. A target takes
      // its dependencies along, so an object whose dependency exits 2 too stays undecided.
      const auto instances = InstancesByAddress(State());
      std::set<std::string> unclean;
      for (const auto& [address, instance] : instances)
        if (Tf({"plan", "-refresh-only", "-detailed-exitcode", "-target=" + address}).exit_code == 2)
          unclean.insert(address);
      for (const std::string& address : unclean) {
        std::string through;
        for (const auto& dep : instances.at(address).value("dependencies", Json::array()))
          if (dep.is_string() && unclean.count(dep.get<std::string>())) through += " " + dep.get<std::string>();
        if (through.empty())
          Find(TypeOf(address), "plan -refresh-only -detailed-exitcode -target=" + address + " exits 2");
        else {
          undecided_.insert(TypeOf(address));
          notes_.push_back("undecided " + TypeOf(address) + ": plan -refresh-only -detailed-exitcode -target=" + address +
                           " exits 2, as it does for its dependencies" + through);
        }
      }
      RefreshDifferences();
    }

    if (!outside_) StateForms();

    // The destroy leaves nothing.
    const Json before = State();
    e2e::Outcome destroyed = Tf({"destroy", "-auto-approve"});
    if (destroyed.exit_code != 0) Find("(stack)", "the destroy failed:\n" + Tail(destroyed));
    for (const auto& [address, instance] : InstancesByAddress(State()))
      Find(TypeOf(address), "destroy: " + address + " is still in the state");
    for (const auto& [type, what] : stack_.Leftovers(before)) Find(type, "destroy: " + what);
  }

  // A refresh-only plan that exits 2 with no drift shown: apply it and see what it rewrote.
  void RefreshDifferences() {
    const auto before = InstancesByAddress(State());
    e2e::Outcome o = Tf({"apply", "-refresh-only", "-auto-approve"});
    const auto after = InstancesByAddress(State());
    bool found = false;
    for (const auto& [address, was] : before) {
      const auto it = after.find(address);
      if (it == after.end()) continue;
      const Json& now = it->second;
      if (was.value("attributes", Json()) != now.value("attributes", Json())) {
        Find(TypeOf(address), "refresh-only exits 2: the refresh rewrites " + address + "'s attributes");
        found = true;
      }
      const Json ws = was.value("sensitive_attributes", Json::array());
      const Json ns = now.value("sensitive_attributes", Json::array());
      if (ws != ns) {
        std::multiset<std::string> a, b;
        for (const auto& p : ws) a.insert(p.dump());
        for (const auto& p : ns) b.insert(p.dump());
        Find(TypeOf(address), std::string("refresh-only exits 2: the refresh writes ") + address +
                                  "'s sensitive_attributes " + (a == b ? "in another order" : "differently"));
        found = true;
      }
    }
    if (!found) notes_.push_back("an apply -refresh-only leaves every instance's state as it was");
  }

  // The values of each managed resource as a saved plan's refresh read them, by address.
  std::map<std::string, Json> PriorValues(const std::string& plan) {
    std::map<std::string, Json> out;
    const Json j = Json::parse(dir_.Terraform({"show", "-json", plan}).out, nullptr, false);
    if (!j.is_object() || !j.contains("prior_state")) return out;
    const Json root = j["prior_state"].value("values", Json::object()).value("root_module", Json::object());
    for (const auto& r : root.value("resources", Json::array()))
      if (r.value("mode", "") == "managed") out[r.value("address", "")] = r.value("values", Json::object());
    return out;
  }

  // What the previous release wrote that this one writes otherwise, per resource: the state's
  // attributes as each release's refresh reads the same objects (the previous one before the
  // switch, this one at its refresh-only plan).
  void StateForms() {
    const auto now_values = PriorValues("refresh.tfplan");
    const auto now_raw = InstancesByAddress(State());
    const auto old_raw = InstancesByAddress(old_state_);
    for (const auto& [address, n] : now_values) {
      const auto it = old_values_.find(address);
      if (it == old_values_.end()) continue;
      const Json& o = it->second;
      std::string added, changed;
      for (const auto& [k, v] : n.items()) {
        if (!o.contains(k)) added += (added.empty() ? "" : ", ") + k;
        else if (o[k] != v) changed += (changed.empty() ? "" : ", ") + k + " " + Short(o[k]) + " -> " + Short(v);
      }
      std::string line;
      if (!added.empty()) line += "added: " + added;
      if (!changed.empty()) line += (line.empty() ? "" : "; ") + std::string("read otherwise: ") + changed;
      const auto was = old_raw.find(address);
      const auto is = now_raw.find(address);
      if (was != old_raw.end() && is != now_raw.end() &&
          was->second.value("schema_version", 0) != is->second.value("schema_version", 0))
        line += (line.empty() ? "" : "; ") + std::string("schema version ") +
                std::to_string(was->second.value("schema_version", 0)) + " -> " +
                std::to_string(is->second.value("schema_version", 0));
      if (!line.empty()) state_forms_[address] = line;
    }
  }

  // The (type, text) of each change of a saved plan's `section` ("resource_changes",
  // "resource_drift"); the lookups' outputs count as their types.
  std::vector<std::pair<std::string, std::string>> Changes(const std::string& plan, const std::string& section) {
    std::vector<std::pair<std::string, std::string>> out;
    e2e::Outcome shown = dir_.Terraform({"show", "-json", plan});
    const Json j = Json::parse(shown.out, nullptr, false);
    if (!j.is_object()) {
      out.push_back({"(stack)", "the saved plan could not be read: " + Tail(shown)});
      return out;
    }
    for (const auto& rc : j.value(section, Json::array())) {
      const Json change = rc.value("change", Json::object());
      const Json actions = change.value("actions", Json::array());
      if (actions == Json::array({"no-op"})) continue;
      std::string acts;
      for (const auto& a : actions) acts += (acts.empty() ? "" : "+") + a.get<std::string>();
      const std::string type = rc.value("mode", "") == "data" ? "data." + rc.value("type", "") : rc.value("type", "");
      out.push_back({type, rc.value("address", "") + " " + acts + " (" + Differences(change) + ")"});
    }
    const Json outputs = j.value("output_changes", Json::object());
    if (section == "resource_changes")
      for (const auto& [name, change] : outputs.items())
        if (change.value("actions", Json::array()) != Json::array({"no-op"}))
          out.push_back({"data." + name, "output " + name + " changes (" + Differences(change) + ")"});
    return out;
  }
  // The addresses whose planned update changes no value: the host plans that by itself when the
  // schema marks other paths sensitive than the state lists (the JSON plan may show both sides
  // marked alike, a whole object marked hiding the marks of its fields).
  std::set<std::string> MarksOnly(const std::string& plan) {
    std::set<std::string> out;
    const Json j = Json::parse(dir_.Terraform({"show", "-json", plan}).out, nullptr, false);
    if (!j.is_object()) return out;
    for (const auto& rc : j.value("resource_changes", Json::array())) {
      const Json change = rc.value("change", Json::object());
      if (change.value("actions", Json::array()) == Json::array({"update"}) &&
          change.value("before", Json()) == change.value("after", Json()))
        out.insert(rc.value("address", ""));
    }
    return out;
  }
  std::string Planned(const std::string& plan) {
    std::string s;
    for (const auto& [type, what] : Changes(plan, "resource_changes")) s += "    " + what + "\n";
    return s;
  }

  std::string name_, then_;
  bool imported_, outside_;
  bool written_as_imported_ = false;
  Stack stack_;
  e2e::TerraformDir dir_;
  Json old_state_;
  std::map<std::string, Json> old_values_;
  std::vector<Finding> findings_;
  std::vector<std::string> notes_;
  std::set<std::string> touched_;
  std::set<std::string> marks_only_;  // types whose first plan changed no value (sensitive paths only)
  std::set<std::string> undecided_;  // types whose refresh-only result hides behind a dependency's
  std::map<std::string, std::string> state_forms_;
};

int Main() {
  const char* old_bin = std::getenv("ZE5_UPGRADE_OLD");
  const char* new_bin = std::getenv("ZE5_UPGRADE_NEW");
  if (old_bin == nullptr || new_bin == nullptr || !fs::exists(old_bin) || !fs::exists(new_bin)) {
    std::cerr << "set ZE5_UPGRADE_OLD and ZE5_UPGRADE_NEW to the previous release's and this release's "
                 "provider binaries (scripts/upgrade-check.sh does)\n";
    return 2;
  }
  if (!e2e::TerraformAvailable()) {
    std::cerr << "terraform is not on PATH: the upgrade check did NOT run\n";
    return 2;
  }
  std::vector<std::unique_ptr<Scenario>> runs;
  runs.push_back(std::make_unique<Scenario>("created", old_bin, new_bin, false, false));
  runs.push_back(std::make_unique<Scenario>("imported", old_bin, new_bin, true, false));
  runs.push_back(std::make_unique<Scenario>("outside", old_bin, new_bin, false, true));
  runs.push_back(std::make_unique<Scenario>("outside (previous release)", old_bin, old_bin, false, true));
  for (auto& s : runs) s->Run();

  std::vector<std::string> rows;
  for (const auto& t : Stack::ResourceTypes()) rows.push_back(t);
  for (const auto& t : Stack::LookupTypes()) rows.push_back("data." + t);
  rows.push_back("(stack)");

  std::ostringstream out;
  out << "Upgrade check: previous release " << old_bin << "\n               this release     " << new_bin
      << "\n\nPer type (clean: plan empty, apply sends no write, refresh-only clean, destroy leaves nothing;"
         " outside: the changed objects converge in one apply):\n\n";
  out << "  " << std::left;
  out.width(32);
  out << "type";
  for (const auto& s : runs) {
    out.width(s->name().size() + 3);
    out << s->name();
  }
  out << "\n";
  bool clean = true;
  for (const std::string& row : rows) {
    std::string cells;
    bool any = false;
    for (const auto& s : runs) {
      bool ok = true;
      for (const Finding& f : s->findings()) ok = ok && f.type != row;
      std::string cell = !ok                          ? "NOT CLEAN"
                         : s->undecided().count(row)  ? "undecided"
                         : s->touched().count(row)    ? "clean*"
                         : s->marks_only().count(row) ? "clean+"
                                                      : "clean";
      any = any || !ok;
      cell.resize(s->name().size() + 3, ' ');
      cells += cell;
    }
    if (row == "(stack)" && !any) continue;
    std::string label = row;
    label.resize(32, ' ');
    out << "  " << label << cells << "\n";
    // The baseline tells what the previous release did; it makes nothing unclean.
    if (any)
      for (std::size_t i = 0; i + 1 < runs.size(); ++i)
        for (const Finding& f : runs[i]->findings()) clean = clean && f.type != row;
  }
  out << "\n  clean*: changed outside, converged by the one apply.\n"
         "  clean+: the first plan updates the state alone (the host rewrites which paths it marks"
         " sensitive); the apply sends nothing and the next plan is empty.\n"
         "  undecided: clean but for the refresh-only plan, which exits 2 for it and for a dependency it"
         " takes along.\n";
  for (const auto& s : runs) {
    if (s->findings().empty() && s->notes().empty()) continue;
    out << "\n[" << s->name() << "]\n";
    for (const Finding& f : s->findings()) out << "  NOT CLEAN " << f.type << ": " << f.why << "\n";
    for (const std::string& n : s->notes()) out << "  note: " << n << "\n";
  }
  out << "\nState forms the previous release writes (created, then imported), compared with this release's:\n";
  for (std::size_t i = 0; i < 2 && i < runs.size(); ++i) {
    out << "  [" << runs[i]->name() << "]\n";
    for (const auto& [address, line] : runs[i]->state_forms()) out << "    " << address << ": " << line << "\n";
  }
  out << "\nResult: " << (clean ? "every type is clean" : "NOT every type is clean") << "\n";
  std::cout << out.str();
  return clean ? 0 : 1;
}

}  // namespace
}  // namespace ze5::upgrade

int main() { return ze5::upgrade::Main(); }
