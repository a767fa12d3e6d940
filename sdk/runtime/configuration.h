// The SDK's settings and the way an operation finds its base URL: server entries whose URL
// templates may hold variables, chosen and filled per call through keyed context values.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/result.h"
#include "http/http.h"

namespace ze5api {

// A key type of the SDK's own, so its context values never clash with anyone else's. Values
// are stored in the context under String(), "auth " followed by the key.
struct contextKey {
  std::string name;
  std::string String() const { return "auth " + name; }
};

// text: adds "Authorization: Bearer <value>" to every request.
inline const contextKey ContextBearerToken{"accesstoken"};
// int: index into the server list (0 when absent).
inline const contextKey ContextServerChoice{"serverIndex"};
// std::map<std::string, int>: index for one operation id; read before ContextServerChoice.
inline const contextKey ContextOperationServerChoices{"serverOperationIndices"};
// std::map<std::string, std::string>: values of the server URL variables.
inline const contextKey ContextServerVariables{"serverVariables"};
// std::map<std::string, std::map<std::string, std::string>>: variables for one operation id.
inline const contextKey ContextOperationServerVariables{"serverOperationVariables"};

// A child of `ctx` that carries `value` under one of the keys above.
inline ze5::Context WithValue(const ze5::Context& ctx, const contextKey& key, std::any value) {
  return ctx.WithValue(key.String(), std::move(value));
}

using ServerVariables = std::map<std::string, std::string>;

struct ServerVariable {
  std::string Description;
  std::string DefaultValue;
  std::vector<std::string> EnumValues;  // when non-empty, the only values a caller may give
};

struct ServerConfiguration {
  std::string URL;  // "{name}" stands for the variable name
  std::string Description;
  std::map<std::string, ServerVariable> Variables;
};

class ServerConfigurations : public std::vector<ServerConfiguration> {
 public:
  using std::vector<ServerConfiguration>::vector;
  // Resolves entry `index` with the given variable values (nullptr: none given).
  ze5::Result<std::string> URL(int index, const ServerVariables* variables) const;
};

struct Configuration {
  std::string Host;    // when non-empty, replaces the host (and port) of every request URL
  std::string Scheme;  // when non-empty, replaces the scheme of every request URL
  std::map<std::string, std::string> DefaultHeader;
  std::string UserAgent;
  bool Debug = false;  // dump every request and answer to the log
  ServerConfigurations Servers;
  std::map<std::string, ServerConfigurations> OperationServers;  // by operation id
  std::shared_ptr<ze5::http::Client> HTTPClient;

  void AddDefaultHeader(std::string key, std::string value) { DefaultHeader[std::move(key)] = std::move(value); }
  ze5::Result<std::string> ServerURL(int index, const ServerVariables* variables) const {
    return Servers.URL(index, variables);
  }
  // The base URL for one call of one operation; `ctx` nullptr means no context.
  ze5::Result<std::string> ServerURLWithContext(const ze5::Context* ctx, std::string_view endpoint) const;
};

// A configuration holding the SDK's defaults: one server entry with an empty URL, no HTTP client.
std::shared_ptr<Configuration> NewConfiguration();

// The context readers behind ServerURLWithContext.
ze5::Result<int> getServerIndex(const ze5::Context& ctx);
ze5::Result<int> getServerOperationIndex(const ze5::Context& ctx, std::string_view endpoint);
ze5::Result<std::optional<ServerVariables>> getServerVariables(const ze5::Context& ctx);
ze5::Result<std::optional<ServerVariables>> getServerOperationVariables(const ze5::Context& ctx,
                                                                        std::string_view endpoint);

// A readable name of a value's type for the "%T" parts of error texts ("string", "int", ...).
std::string TypeNameOf(const std::type_info& t);

}  // namespace ze5api
