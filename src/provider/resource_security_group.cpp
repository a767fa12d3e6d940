// ze5_security_group: a Neutron security group with its complete, inline rule set. The rules
// are fully managed: the service's default egress rules go right after the create, and every
// update adds and removes rules until the group holds exactly the declared ones.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/openstack.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/provider.h"
#include "provider/resource_base.h"
#include "provider/rule_key.h"
#include "provider/rule_protocols.h"

namespace ze5::provider {
namespace {

struct securityGroupRuleModel {
  tf::String direction, ethertype, protocol;
  tf::Int64 port_range_min, port_range_max;
  tf::String remote_ip_prefix, remote_group_id, description;
  static constexpr auto Fields() {
    using M = securityGroupRuleModel;
    return tf::Fields(tf::Field("direction", &M::direction), tf::Field("ethertype", &M::ethertype),
                      tf::Field("protocol", &M::protocol), tf::Field("port_range_min", &M::port_range_min),
                      tf::Field("port_range_max", &M::port_range_max),
                      tf::Field("remote_ip_prefix", &M::remote_ip_prefix),
                      tf::Field("remote_group_id", &M::remote_group_id), tf::Field("description", &M::description));
  }
};

struct securityGroupModel {
  tf::String id, name, description;
  std::optional<std::vector<securityGroupRuleModel>> rules;  // the set; nullopt while null
  tf::String project_id;
  static constexpr auto Fields() {
    using M = securityGroupModel;
    return tf::Fields(tf::Field("id", &M::id), tf::Field("name", &M::name), tf::Field("description", &M::description),
                      tf::Field("rules", &M::rules), tf::Field("project_id", &M::project_id));
  }
};

client::SecurityGroupRule modelToRule(const securityGroupRuleModel& r) {
  client::SecurityGroupRule out;
  out.Direction = r.direction.Get();  // Get() is "" while null or unknown
  out.Ethertype = r.ethertype.Get();
  out.Protocol = r.protocol.Get();
  if (r.port_range_min.IsKnown()) out.PortRangeMin = r.port_range_min.Get();
  if (r.port_range_max.IsKnown()) out.PortRangeMax = r.port_range_max.Get();
  out.RemoteIPPrefix = r.remote_ip_prefix.Get();
  out.RemoteGroupID = r.remote_group_id.Get();
  out.Description = r.description.Get();
  return out;
}


// A single address as a remote: the service stores it as the range of that address alone
// (with a prefix of 32 or 128 bits), which admits the same.
std::string wholeRange(const std::string& prefix) {
  if (prefix.empty() || prefix.find('/') != std::string::npos) return prefix;
  return prefix + (prefix.find(':') != std::string::npos ? "/128" : "/32");
}

// A rule as this resource tells rules apart: what it admits and its description. The platform
// cannot edit a rule, so a rule whose description changed is another rule, removed and created
// like any other rule change; the platform then holds the description the state shows. A single
// address and its one-address range are the same remote, so the read-back keeps the form written.
std::string ruleIdentity(client::SecurityGroupRule r) {
  r.RemoteIPPrefix = wholeRange(r.RemoteIPPrefix);
  return apiRuleKey(r) + "\n" + r.Description;
}
std::string ruleIdentity(const securityGroupRuleModel& r) { return ruleIdentity(modelToRule(r)); }

std::string portRangeOrder(const tf::Value& rule) {
  const tf::Value *protocol = rule.Attribute("protocol"), *min = rule.Attribute("port_range_min"),
                  *max = rule.Attribute("port_range_max");
  if (!protocol || !min || !max || !protocol->IsKnown() || protocol->IsNull() || !min->IsKnown() || min->IsNull() ||
      !max->IsKnown() || max->IsNull())
    return "";
  // For ICMP the two numbers are a type and a code, which have no order.
  if (rulePorts(protocol->AsString()) != RulePorts::Range || min->AsNumber() <= max->AsNumber()) return "";
  return "port_range_min " + std::to_string(min->AsNumber()) + " lies above port_range_max " +
         std::to_string(max->AsNumber()) + ": a " + protocol->AsString() +
         " rule admits the ports from the first to the last, and the networking service refuses an empty range";
}

// Ports on a rule whose protocol takes none: the service refuses the rule ("Must also specify
// protocol if port range is given" for any protocol, an invalid protocol for port range for the
// others). Unknown values pass, and so does a protocol it refuses anyway.
std::string portsWithoutProtocol(const tf::Value& rule) {
  const tf::Value *protocol = rule.Attribute("protocol"), *min = rule.Attribute("port_range_min"),
                  *max = rule.Attribute("port_range_max");
  if (!protocol || !min || !max || protocol->IsUnknown() || min->IsUnknown() || max->IsUnknown()) return "";
  if (min->IsNull() && max->IsNull()) return "";
  const std::string p = protocol->IsNull() ? "" : protocol->AsString();
  if (!ruleProtocolNumber(p) || rulePorts(p) != RulePorts::None) return "";
  return (ruleProtocolNumber(p) == 0 ? std::string("a rule for any protocol") : "a " + p + " rule") +
         " takes no ports: the networking service refuses port_range_min and port_range_max except on tcp, "
         "udp, dccp, sctp and udplite (a range of ports) and on icmp and icmpv6 (a type and a code). Leave "
         "both unset, or name one of those protocols.";
}

// The checks on a rule that is new to the group (one the state holds as it is was taken by the
// platform): what the service is certain to refuse is refused at plan, before any rule goes.
const std::vector<std::shared_ptr<const tf::PlanModifier>>& newRuleChecks() {
  static const std::vector<std::shared_ptr<const tf::PlanModifier>> checks = {tf::CheckNewElements(
              "protocol", tf::Matches(ruleProtocolPattern(),
                                      "must be a protocol name the networking service knows (tcp, udp, icmp, icmpv6, "
                                      "gre, sctp, vrrp, ...) or a protocol number from 0 to 255")),
          tf::CheckNewElements("port_range_min", tf::ObjectRule("Ports on a protocol without ports", &portsWithoutProtocol))};
  return checks;
}

// A protocol name the service would store in lower case, for a rule that is new.
std::shared_ptr<const tf::PlanModifier> lowerCaseProtocol() {
  static const auto m = tf::CheckNewValue(
      tf::Matches("[^A-Z]*", "must be written in lower case, as the networking service stores it"));
  return m;
}

tf::Int64 portOrNull(const std::optional<std::int64_t>& p) { return p ? tf::Int64(*p) : tf::Int64::Null(); }

// The configured rules by identity; of two alike the later wins.
std::map<std::string, const securityGroupRuleModel*> wantedRules(const securityGroupModel& m) {
  std::map<std::string, const securityGroupRuleModel*> out;
  if (m.rules)
    for (const securityGroupRuleModel& r : *m.rules) out[ruleIdentity(r)] = &r;
  return out;
}

// A platform rule alike the one the model holds (the same identity, so the same texts) takes
// the model's form of the texts the platform reports as none: written as "" they stay "",
// otherwise the host would find another rule in the result than the one planned.
void keepWrittenTexts(securityGroupRuleModel& out, const securityGroupRuleModel& written) {
  using P = std::pair<tf::String*, const tf::String*>;
  for (auto [o, w] : {P{&out.protocol, &written.protocol}, P{&out.remote_ip_prefix, &written.remote_ip_prefix},
                      P{&out.remote_group_id, &written.remote_group_id}, P{&out.description, &written.description}})
    if (w->IsKnown()) *o = *w;
}

// The read-back. `id` stays as it is. A rule shows the platform's texts; one the model holds
// alike keeps the model's form of them (keepWrittenTexts).
// A rule set the model holds as null stays null while the platform reports no rule: an unset
// `rules` is not the empty set to the host.
void applySecurityGroup(securityGroupModel& m, const client::SecurityGroup& g) {
  m.name = tf::String(g.Name);
  m.description = OptionalText(m.description, g.Description);
  if (!g.ProjectID.empty()) m.project_id = tf::String(g.ProjectID);
  // No project reported at the end of a create: null rather than leave "known after apply".
  if (m.project_id.IsUnknown()) m.project_id = tf::String::Null();

  const auto held = wantedRules(m);
  std::vector<securityGroupRuleModel> rules;
  for (const client::SecurityGroupRule& r : g.Rules) {
    securityGroupRuleModel out{.direction = tf::String(r.Direction),
                               .ethertype = tf::String(r.Ethertype),
                               .protocol = NullIfEmpty(r.Protocol),
                               .port_range_min = portOrNull(r.PortRangeMin),
                               .port_range_max = portOrNull(r.PortRangeMax),
                               .remote_ip_prefix = NullIfEmpty(r.RemoteIPPrefix),
                               .remote_group_id = NullIfEmpty(r.RemoteGroupID),
                               .description = NullIfEmpty(r.Description)};
    if (auto same = held.find(ruleIdentity(r)); same != held.end()) keepWrittenTexts(out, *same->second);
    rules.push_back(std::move(out));
  }
  if (rules.empty() && !m.rules) return;
  m.rules = std::move(rules);
}

// A rule in words, for the errors that name it: "ingress IPv4 tcp 22-22 from 10.0.0.0/8".
std::string describeRule(const client::SecurityGroupRule& r) {
  std::string out = r.Direction + " " + r.Ethertype + " " + (r.Protocol.empty() ? "any protocol" : r.Protocol);
  if (r.PortRangeMin || r.PortRangeMax)
    out += " " + (r.PortRangeMin ? std::to_string(*r.PortRangeMin) : "") + "-" +
           (r.PortRangeMax ? std::to_string(*r.PortRangeMax) : "");
  if (!r.RemoteIPPrefix.empty()) out += " from " + r.RemoteIPPrefix;
  if (!r.RemoteGroupID.empty()) out += " from the members of " + r.RemoteGroupID;
  if (!r.Description.empty()) out += " (" + Quote(r.Description) + ")";
  return out;
}

// What the service compares when it refuses a second rule that admits the same: the identity key
// without the description, in the service's own terms. It errs towards "the same" (a protocol by
// name or number, any protocol however written, a whole address family as no prefix), since two
// rules taken for the same only cost the order of their create and delete.
std::string admits(client::SecurityGroupRule r) {
  r.RemoteIPPrefix = wholeRange(r.RemoteIPPrefix);
  if (r.RemoteIPPrefix == "0.0.0.0/0" || r.RemoteIPPrefix == "::/0") r.RemoteIPPrefix.clear();
  if (auto number = ruleProtocolNumber(r.Protocol)) r.Protocol = *number == 0 ? "" : std::to_string(*number);
  return apiRuleKey(r);
}

// Deletes one rule; a rule already gone counts as done.
bool deleteRule(const Context& ctx, const client::Client& c, const std::string& id, const char* summary,
                tf::Diagnostics& diags) {
  return DeleteGone(c.SecurityGroupRuleDelete(ctx, id), diags, summary);
}

// The failed create of a configured rule: "Error creating a security-group rule", with a detail
// that names the rule and ends with `after` (what now holds).
void ruleRefused(tf::Diagnostics& diags, const securityGroupRuleModel& rule, const Err& err,
                 std::string_view after = "") {
  diags.AddError("Error creating a security-group rule",
                 "The rule " + describeRule(modelToRule(rule)) + " was not created: " + err.text() +
                     (after.empty() ? "" : "\n\n" + std::string(after)));
}

// What an update has done to the group so far, on top of the group as it read before: the
// rules it created, the rules it deleted, the name and description it sent.
struct Progress {
  explicit Progress(client::SecurityGroup read) : group(std::move(read)) {}

  client::SecurityGroup group;  // as it now stands
  std::vector<std::string> created;
  bool changed = false;

  void Created(const client::SecurityGroupRule& r) {
    group.Rules.push_back(r);
    created.push_back(r.ID);
    changed = true;
  }
  void Deleted(const std::string& id) {
    std::erase_if(group.Rules, [&](const client::SecurityGroupRule& r) { return r.ID == id; });
    changed = true;
  }
  void Renamed(const std::string& name, const std::string& description) {
    group.Name = name;
    group.Description = description;
    changed = true;
  }
};

class securityGroupResource final : public ModelResource<securityGroupModel> {
 public:
  securityGroupResource() : ModelResource("security_group") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    const tf::Type num = tf::Type::Number();
    resp.schema.description =
        "Manages an ZE5 security group (Neutron) together with its complete rule set, through "
        "`/v1/openstack/network/v2.0/security-groups` and `/security-group-rules`.\n\n"
        "The rules are fully managed: the service's default egress rules are removed right after "
        "the group is created, and every apply adds and removes rules until the group holds exactly "
        "the declared ones, which also removes rules added by other means. Rules are matched by what "
        "they admit (direction, ethertype, protocol, ports and remote) and their description, never "
        "by id; the platform cannot edit a rule, so a rule whose `description` changes is removed and "
        "created again. The platform checks the rules when "
        "they are created: allowed values, port ranges, and that `remote_ip_prefix` and "
        "`remote_group_id` exclude each other.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The Neutron security group id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = str, .required = true, .description = "The group name (updatable in place)."},
        {.name = "description", .type = str, .optional = true, .computed = true,
         .description = "Free text describing the group (updatable in place). Left unset, any update of "
                        "the group sends it empty."},
        {.name = "rules",
         .nesting = tf::Nesting::Set,
         .attributes =
             {
                 // The platform takes these texts only as listed, letter case included: a text it
                 // would refuse is stopped at plan rather than at the rule's create.
                 {.name = "direction", .type = str, .required = true, .description = "`ingress` or `egress`.",
                  .validators = {tf::OneOf({"ingress", "egress"})}},
                 {.name = "ethertype", .type = str, .optional = true, .computed = true,
                  .description = "`IPv4` (the default) or `IPv6`.",
                  .default_value = tf::Value::String("IPv4"), .validators = {tf::OneOf({"IPv4", "IPv6"})}},
                 {.name = "protocol", .type = str, .optional = true,
                  .description = "A protocol name in lower case (`tcp`, `udp`, `icmp`, `icmpv6`, `gre`, `sctp`, "
                                 "...) or number from 0 to 255; unset (or `\"\"`) for any protocol. A name in "
                                 "capitals is refused at plan for a new rule: the service stores it in lower case.",
                  // A name or a number, whatever the state holds; which names the service knows is
                  // judged for a new rule (newRuleChecks). It folds a name to lower case, so a rule
                  // written otherwise would never match its read-back.
                  .plan_modifiers = {lowerCaseProtocol()},
                  .validators = {tf::Matches("([A-Za-z][A-Za-z0-9_-]*|[0-9]{1,2}|[01][0-9]{2}|2[0-4][0-9]|25[0-5])?",
                                             "must be a protocol name or a protocol number from 0 to 255")}},
                 {.name = "port_range_min", .type = num, .optional = true,
                  .description = "First port of the range, 0 to 65535 (for ICMP, the type).",
                  .validators = {tf::Between(0, 65535)}},
                 {.name = "port_range_max", .type = num, .optional = true,
                  .description = "Last port of the range, 0 to 65535 and not below `port_range_min` for a protocol "
                                 "with ports (for ICMP, the code).",
                  .validators = {tf::Between(0, 65535), tf::ObjectRule("Invalid port range", &portRangeOrder)}},
                 {.name = "remote_ip_prefix", .type = str, .optional = true,
                  .description = "Remote address range in CIDR form, e.g. `0.0.0.0/0`; a single address "
                                 "(`192.0.2.7`) is the range of that address alone, which the service stores as "
                                 "`192.0.2.7/32`.",
                  .validators = {tf::AddressOrCIDR(), tf::ConflictsWithSibling({"remote_group_id"})}},
                 {.name = "remote_group_id", .type = str, .optional = true,
                  .description = "Admits members of another security group instead of an address range."},
                 {.name = "description", .type = str, .optional = true,
                  .description = "Free text, sent when the rule is created; changing it replaces the rule "
                                 "(removed, then created with the new text: the service refuses a second rule "
                                 "that admits the same)."},
             },
         .optional = true,
         .description = "The group's complete rule set. Rules not listed here are removed from the group. An "
                        "update creates the new rules first and removes the old ones after, so a rule that is "
                        "replaced (another range, another remote) keeps admitting until its successor does; a new "
                        "rule the service refuses fails the update before any rule is removed.",
         .plan_modifiers = newRuleChecks()},
        {.name = "project_id", .type = str, .computed = true,
         .description = "The owning project as the platform reports it.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, securityGroupModel& m,
                tf::CreateResponse& resp) override {
    auto made = client_->SecurityGroupCreate(ctx, m.name.Get(), m.description.Get());
    if (!made)
      return CreateAnswerLost(resp.diags, "Error creating security group", made.error(), TypeName(),
                              "security group " + Quote(m.name.Get()),
                              "GET /v1/openstack/network/v2.0/security-groups?name=" + m.name.Get() + " shows it");
    m.id = tf::String(made->ID);
    auto fresh = client_->SecurityGroupGet(ctx, made->ID);
    if (!fresh) return CreateFailed(m, resp, "Error reading security group after create", fresh.error());
    for (const client::SecurityGroupRule& r : fresh->Rules)
      if (!deleteRule(ctx, *client_, r.ID, "Error deleting a default security-group rule", resp.diags))
        return KeepCreated(m, resp);
    if (m.rules)
      for (const securityGroupRuleModel& r : *m.rules)
        if (auto rule = client_->SecurityGroupRuleCreate(ctx, made->ID, modelToRule(r)); !rule) {
          ruleRefused(resp.diags, r, rule.error());
          return KeepCreated(m, resp);
        }
    auto got = client_->SecurityGroupGet(ctx, made->ID);
    if (!got) return CreateFailed(m, resp, "Error reading security group after rule creation", got.error());
    applySecurityGroup(m, *got);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, securityGroupModel& m, tf::ReadResponse& resp) override {
    auto got = client_->SecurityGroupGet(ctx, m.id.Get());
    if (!ReadFound(got, resp, "Error reading security group")) return;
    applySecurityGroup(m, *got);
    resp.state.Set(m, resp.diags);
  }

  // Make before break. The rules that come and cannot be taken for a rule that goes are created
  // first, then the group's name and description are sent, then the rules that go are deleted,
  // and only then are the rules created that the service would refuse beside one that goes (a
  // new description of a rule, the same rule written otherwise). Until the first deletion every
  // step is undone on failure, so a refused rule leaves the group and the state as they were;
  // after it, the state records what the group holds.
  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, securityGroupModel& plan, securityGroupModel& prior,
                tf::UpdateResponse& resp) override {
    const std::string id = prior.id.Get();
    plan.id = prior.id;
    auto current = client_->SecurityGroupGet(ctx, id);
    if (!current) return AddCallError(resp.diags, "Error reading security group for the rule diff", current.error());

    // Every platform rule is matched once; what is left over (a rule not configured, an old
    // description, a second rule alike) goes, and what is not matched comes.
    const auto wanted = wantedRules(plan);
    std::map<std::string, bool> matched;
    std::vector<const client::SecurityGroupRule*> going;
    std::set<std::string> goingAdmits;
    for (const client::SecurityGroupRule& r : current->Rules) {
      const std::string identity = ruleIdentity(r);
      if (wanted.count(identity) && !matched[identity]) {
        matched[identity] = true;
      } else {
        going.push_back(&r);
        goingAdmits.insert(admits(r));
      }
    }
    std::vector<const securityGroupRuleModel*> first, last;
    for (const auto& [identity, rule] : wanted)
      if (!matched[identity]) (goingAdmits.count(admits(modelToRule(*rule))) ? last : first).push_back(rule);

    Progress done(*current);
    for (const securityGroupRuleModel* rule : first) {
      auto made = client_->SecurityGroupRuleCreate(ctx, id, modelToRule(*rule));
      if (made) {
        done.Created(*made);
        continue;
      }
      // Alike a rule that goes in a way not foreseen here: it comes after the deletions.
      if (!going.empty() && client::IsConflict(made.error())) {
        last.push_back(rule);
        continue;
      }
      ruleRefused(resp.diags, *rule, made.error(),
                  "No rule was removed: the group keeps the rules it had.");
      return undo(ctx, done, plan, resp);
    }
    if (plan.name != prior.name || plan.description != prior.description) {
      if (auto st = client_->SecurityGroupUpdate(ctx, id, plan.name.Get(), plan.description.Get()); !st) {
        AddCallError(resp.diags, "Error updating security group", st.error());
        return undo(ctx, done, plan, resp);
      }
      done.Renamed(plan.name.Get(), plan.description.Get());
    }
    for (const client::SecurityGroupRule* rule : going) {
      if (!deleteRule(ctx, *client_, rule->ID, "Error deleting a security-group rule", resp.diags))
        return record(ctx, done, plan, resp);
      done.Deleted(rule->ID);
    }
    for (const securityGroupRuleModel* rule : last) {
      auto made = client_->SecurityGroupRuleCreate(ctx, id, modelToRule(*rule));
      if (!made) {
        ruleRefused(resp.diags, *rule, made.error(),
                    "The rules that go were removed before it, since the service refuses a second rule that "
                    "admits the same; the state records the rules the group holds now.");
        return record(ctx, done, plan, resp);
      }
      done.Created(*made);
    }

    auto got = client_->SecurityGroupGet(ctx, id);
    if (!got) return AddCallError(resp.diags, "Error reading security group after update", got.error());
    applySecurityGroup(plan, *got);
    resp.state.Set(plan, resp.diags);
  }

  // A step failed before any rule was deleted: the rules this update created go again, so the
  // group is as it was and the prior state holds. A rule that cannot be taken back stays
  // tracked: the state then records what the group holds.
  void undo(const Context& ctx, Progress& done, securityGroupModel& plan, tf::UpdateResponse& resp) {
    bool undone = true;
    for (const client::SecurityGroupRule& rule : std::vector(done.group.Rules)) {
      if (std::find(done.created.begin(), done.created.end(), rule.ID) == done.created.end()) continue;
      if (rule.ID.empty()) {  // answered without its id: the read-back finds it
        undone = false;
        continue;
      }
      if (auto st = client_->SecurityGroupRuleDelete(ctx, rule.ID); !st && !IsNotFound(st.error())) {
        undone = false;
        resp.diags.AddWarning("A new security-group rule stays in the group",
                              "The rule " + describeRule(rule) + " was created before the failure and could not be "
                              "deleted again: " + st.error().text() + ". The state records it, so the next plan "
                              "shows it going unless the configuration keeps it.");
        continue;
      }
      done.Deleted(rule.ID);
    }
    if (!undone) record(ctx, done, plan, resp);
  }

  // A step failed after the group changed: the state records what it holds now, as the platform
  // reads it, or (when that read fails too) as this update left it.
  void record(const Context& ctx, const Progress& done, securityGroupModel& plan, tf::UpdateResponse& resp) {
    if (!done.changed) return;
    auto got = client_->SecurityGroupGet(ctx, plan.id.Get());
    applySecurityGroup(plan, got ? *got : done.group);
    resp.state.Set(plan, resp.diags);
  }

  // The rules go with their group.
  void OnDelete(const Context& ctx, securityGroupModel& m, tf::DeleteResponse& resp) override {
    DeleteGone(client_->SecurityGroupDelete(ctx, m.id.Get()), resp.diags, "Error deleting security group");
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewSecurityGroupResource() { return std::make_unique<securityGroupResource>(); }

}  // namespace ze5::provider
