/*
 * Resolves the base URL of a call from server templates and context values. ServerURLWithContext
 * picks the server list for the operation, reads an index and variable values from the context,
 * and lets ServerConfigurations::URL fill in the template. For both index and variables, a value
 * given for the operation wins over the general one, and with neither the call uses index 0 and
 * the default values. A context value of the wrong type is an error and is not skipped in favour
 * of the next source.
 */
#include "sdk/runtime/configuration.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "sdk/runtime/errors.h"

namespace ze5api {

namespace {

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, or the loop would never end; the caller passes a
// name in braces.
std::string Replace(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

// Formats a list for error texts: a and b give "[a b]", an empty list gives "[]".
std::string Join(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += v[i];
  }
  return out + "]";
}

}  // namespace

std::string TypeNameOf(const std::type_info& t) {
  if (t == typeid(std::string)) return "string";
  if (t == typeid(const char*)) return "*char";
  if (t == typeid(int)) return "int";
  if (t == typeid(long)) return "int64";
  if (t == typeid(long long)) return "int64";
  if (t == typeid(unsigned)) return "uint";
  if (t == typeid(std::int32_t)) return "int32";
  if (t == typeid(bool)) return "bool";
  if (t == typeid(double)) return "float64";
  if (t == typeid(float)) return "float32";
  if (t == typeid(std::map<std::string, int>)) return "map[string]int";
  if (t == typeid(ServerVariables)) return "map[string]string";
  if (t == typeid(std::map<std::string, ServerVariables>)) return "map[string]map[string]string";
  // Types not listed above get their demangled C++ name, or the raw name if demangling fails. The
  // buffer comes from malloc, hence free.
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : t.name();
  std::free(name);
  return out;
}

ze5::Result<std::string> ServerConfigurations::URL(int index, const ServerVariables* variables) const {
  if (index < 0 || static_cast<std::size_t>(index) >= size()) {
    // The size is made signed before subtracting, so an empty list reports "index 0 out of range
    // -1" instead of a huge unsigned number.
    return ze5::Fail("index " + std::to_string(index) + " out of range " + std::to_string(static_cast<long>(size()) - 1));
  }
  const ServerConfiguration& server = (*this)[static_cast<std::size_t>(index)];
  std::string url = server.URL;
  // Walks the variables the server declares, so a caller's value under an undeclared name is
  // ignored.
  for (const auto& [name, variable] : server.Variables) {
    const std::string placeholder = "{" + name + "}";
    const std::string* given = nullptr;
    if (variables) {
      if (auto it = variables->find(name); it != variables->end()) given = &it->second;
    }
    // Tests the pointer, not the text: an empty string from the caller counts as given and does
    // not fall back to the default.
    if (given) {
      // An empty list of allowed values accepts anything; otherwise one entry must match exactly.
      // Defaults are not checked.
      bool ok = variable.EnumValues.empty();
      for (const auto& allowed : variable.EnumValues) ok = ok || allowed == *given;
      if (!ok) {
        return ze5::Fail("the variable " + name + " in the server URL has invalid value " + *given + ". Must be " +
                         Join(variable.EnumValues));
      }
      url = Replace(url, placeholder, *given);
    } else {
      url = Replace(url, placeholder, variable.DefaultValue);
    }
  }
  return url;
}

ze5::Result<int> getServerIndex(const ze5::Context& ctx) {
  const std::any* v = ctx.Value(ContextServerChoice.String());
  if (!v) return 0;
  // any_cast matches the exact type without conversion, so a long or unsigned index ends in the
  // error below.
  if (const int* i = std::any_cast<int>(v)) return *i;
  return ze5::Fail(reportError("Invalid type " + TypeNameOf(v->type()) + " should be int"));
}

ze5::Result<int> getServerOperationIndex(const ze5::Context& ctx, std::string_view endpoint) {
  if (const std::any* v = ctx.Value(ContextOperationServerChoices.String())) {
    const auto* m = std::any_cast<std::map<std::string, int>>(v);
    if (!m) return ze5::Fail(reportError("Invalid type " + TypeNameOf(v->type()) + " should be map[string]int"));
    // A map without this endpoint is no error; the general index then applies.
    if (auto it = m->find(std::string(endpoint)); it != m->end()) return it->second;
  }
  return getServerIndex(ctx);
}

ze5::Result<std::optional<ServerVariables>> getServerVariables(const ze5::Context& ctx) {
  const std::any* v = ctx.Value(ContextServerVariables.String());
  if (!v) return std::optional<ServerVariables>();
  if (const auto* m = std::any_cast<ServerVariables>(v)) return std::optional<ServerVariables>(*m);
  return ze5::Fail(reportError("ctx value of ContextServerVariables has invalid type " + TypeNameOf(v->type()) +
                               " should be map[string]string"));
}

// The operation's variables replace the general ones as a whole and are not merged with them: a
// name missing here takes the server's default, even if the general map has it.
ze5::Result<std::optional<ServerVariables>> getServerOperationVariables(const ze5::Context& ctx,
                                                                        std::string_view endpoint) {
  if (const std::any* v = ctx.Value(ContextOperationServerVariables.String())) {
    const auto* m = std::any_cast<std::map<std::string, ServerVariables>>(v);
    if (!m) {
      return ze5::Fail(reportError("ctx value of ContextOperationServerVariables has invalid type " +
                                   TypeNameOf(v->type()) + " should be map[string]map[string]string"));
    }
    if (auto it = m->find(std::string(endpoint)); it != m->end()) return std::optional<ServerVariables>(it->second);
  }
  return getServerVariables(ctx);
}

ze5::Result<std::string> Configuration::ServerURLWithContext(const ze5::Context* ctx, std::string_view endpoint) const {
  const ServerConfigurations* servers = &Servers;
  // An operation's own list replaces the general one, so the index from the context counts within
  // that list.
  if (auto it = OperationServers.find(std::string(endpoint)); it != OperationServers.end()) servers = &it->second;
  if (!ctx) return servers->URL(0, nullptr);
  auto index = getServerOperationIndex(*ctx, endpoint);
  if (!index) return ze5::Fail(index.error());
  auto variables = getServerOperationVariables(*ctx, endpoint);
  if (!variables) return ze5::Fail(variables.error());
  // The pointer refers into the local result, which outlives the call to URL. An empty optional
  // becomes nullptr, meaning that no values were given.
  return servers->URL(*index, *variables ? &**variables : nullptr);
}

std::shared_ptr<Configuration> NewConfiguration() {
  auto cfg = std::make_shared<Configuration>();
  cfg->UserAgent = "ze5api/1.0.0/cpp";
  // With this single entry, index 0 resolves to an empty base URL and any other index fails.
  cfg->Servers.push_back(ServerConfiguration{"", "No description provided", {}});
  return cfg;
}

}  // namespace ze5api
