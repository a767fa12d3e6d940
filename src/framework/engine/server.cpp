/*
 * Holds what the engine's operations share: decoding and encoding of the host's values, the
 * registered schemas, and the making of resource and data source objects. The constructor gathers
 * the schemas once, and later calls find them by type name. ConfigureProvider stores the data that
 * NewResource and NewDataSource pass to each object they make, so it has to come before an
 * operation that calls RequireConfigured. That data and the stop context are shared between calls
 * under mu_, which is not held while a Configure runs.
 */
#include "framework/engine/server.h"

#include "framework/json_state.h"
#include "framework/msgpack.h"

namespace tf::engine {

// Returns false only after adding an error, and then leaves `out` as it was, so callers can simply
// return. When both encodings are present, msgpack is used.
bool DecodeDynamic(const DynamicValue& dv, const Type& t, const char* what, Value& out, Diagnostics& diags) {
  if (dv.msgpack.empty() && dv.json.empty()) {
    out = Value::Null(t);
    return true;
  }
  auto v = !dv.msgpack.empty() ? DecodeMsgpack(dv.msgpack, t) : DecodeJSONState(dv.json, t);
  if (!v) {
    std::string detail = "The host sent a " + std::string(what) + " that does not fit the schema: " + v.error().message;
    if (!v.error().path.Empty()) detail += " (at " + v.error().path.String() + ")";
    detail += ".";
    // An error without a path concerns the value as a whole, so there is no attribute to attach it
    // to.
    if (v.error().path.Empty()) diags.AddError("Unable to Decode Value", detail);
    else diags.AddAttributeError(v.error().path, "Unable to Decode Value", detail);
    return false;
  }
  out = std::move(*v);
  return true;
}

DynamicValue EncodeDynamic(const Value& v, const Type& t) { return DynamicValue{EncodeMsgpack(v, t), {}}; }

namespace {

// Each registered type's metadata and schema, checked; a type registered twice is a provider bug.
template <class Factory, class Entry>
void GatherSchemas(std::vector<Factory> factories, std::map<std::string, Entry>& into,
                   const std::string& provider_type_name, const char* kind, const char* title, Diagnostics& diags) {
  // The object made here serves only to give its metadata and schema; the factory is kept, to make
  // a new object for each operation.
  for (Factory& f : factories) {
    auto made = f();
    MetadataResponse m;
    made->Metadata({provider_type_name}, m);
    SchemaResponse s;
    made->Schema(s);
    diags.Append(s.diags);
    diags.Append(s.schema.Validate(m.type_name));
    // The first registration stays and the later one is dropped, though problems in its schema
    // have been reported above.
    if (into.count(m.type_name)) {
      diags.AddError(std::string("Duplicate ") + title + " Type Defined",
                     std::string("The ") + kind + " type \"" + m.type_name +
                         "\" is registered twice. This is a bug in the provider.");
      continue;
    }
    // Taken before the schema is moved into the entry, since a moved-from schema could no longer
    // give it.
    Type t = s.schema.ValueType();
    into.emplace(m.type_name, Entry{std::move(f), std::move(s.schema), std::move(t)});
  }
}

}  // namespace

Server::Server(std::unique_ptr<Provider> provider) : provider_(std::move(provider)) {
  // Set up first, so that Operation has a context to join from the start.
  std::tie(stop_ctx_, stop_) = ze5::Context::Background().WithCancel();

  ProviderMetadataResponse meta;
  provider_->Metadata(meta);
  provider_type_name_ = meta.type_name;
  SchemaResponse ps;
  provider_->Schema(ps);
  schema_diags_.Append(ps.diags);
  provider_schema_ = std::move(ps.schema);
  schema_diags_.Append(provider_schema_.Validate("provider"));
  provider_type_ = provider_schema_.ValueType();

  // Schemas are gathered once: they are data, and every call decodes with them.
  GatherSchemas(provider_->Resources(), resources_, provider_type_name_, "resource", "Resource", schema_diags_);
  GatherSchemas(provider_->DataSources(), data_sources_, provider_type_name_, "data source", "Data Source",
                schema_diags_);
}

// Reports the schema problems found at construction, with pointers into the Server's own entries
// rather than copies.
GetProviderSchemaResponse Server::GetProviderSchema() const {
  GetProviderSchemaResponse resp;
  resp.provider = &provider_schema_;
  for (const auto& [name, e] : resources_) resp.resources.emplace(name, &e.schema);
  for (const auto& [name, e] : data_sources_) resp.data_sources.emplace(name, &e.schema);
  resp.diags = schema_diags_;
  return resp;
}

// Joins the call's context with the stop context of this moment, so a later StopProvider reaches
// operations already under way.
ze5::Context Server::Operation(const ze5::Context& call) const {
  ze5::Context stop;
  {
    std::lock_guard lock(mu_);
    stop = stop_ctx_;
  }
  return stop.JoinedWith(call);
}

// A fresh stop context is in place before the old one is cancelled, so operations begun afterwards
// are not stopped by this call.
void Server::StopProvider() {
  ze5::Context::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    cancel = std::move(stop_);
    std::tie(stop_ctx_, stop_) = ze5::Context::Background().WithCancel();
  }
  // Called without mu_, so that whatever the cancellation sets off can itself call Operation.
  if (cancel) cancel();
}

const Server::ResourceEntry* Server::FindResource(const std::string& type_name, Diagnostics& diags) const {
  auto it = resources_.find(type_name);
  if (it != resources_.end()) return &it->second;
  diags.AddError("Resource Type Not Found",
                 "The provider has no resource type \"" + type_name + "\". This is a bug in the provider or the host.");
  return nullptr;
}

const Server::DataSourceEntry* Server::FindDataSource(const std::string& type_name, Diagnostics& diags) const {
  auto it = data_sources_.find(type_name);
  if (it != data_sources_.end()) return &it->second;
  diags.AddError("Data Source Type Not Found",
                 "The provider has no data source type \"" + type_name + "\". This is a bug in the provider or the host.");
  return nullptr;
}

// Makes and configures a new object per call. The provider data may still be empty here;
// ReadResource refuses that case afterwards through RequireConfigured.
std::unique_ptr<Resource> Server::NewResource(const ResourceEntry& e, Diagnostics& diags) const {
  std::unique_ptr<Resource> r = e.factory();
  ConfigureRequest req;
  {
    std::lock_guard lock(mu_);
    req.provider_data = data_.resource_data;
  }
  ConfigureResponse resp;
  r->Configure(req, resp);
  diags.Append(resp.diags);
  // Only this Configure's own errors count, which is why they are gathered apart from `diags`,
  // where earlier ones may stand.
  if (resp.diags.HasError()) return nullptr;
  return r;
}

std::unique_ptr<DataSource> Server::NewDataSource(const DataSourceEntry& e, Diagnostics& diags) const {
  std::unique_ptr<DataSource> d = e.factory();
  ConfigureRequest req;
  {
    std::lock_guard lock(mu_);
    req.provider_data = data_.data_source_data;
  }
  ConfigureResponse resp;
  d->Configure(req, resp);
  diags.Append(resp.diags);
  if (resp.diags.HasError()) return nullptr;
  return d;
}

bool Server::RequireConfigured(bool data_source, Diagnostics& diags) const {
  {
    std::lock_guard lock(mu_);
    // Each kind is judged by its own data: a provider that handed out only resource_data passes
    // for resources and is refused for lookups.
    if ((data_source ? data_.data_source_data : data_.resource_data).has_value()) return true;
  }
  // The provider's Configure handed nothing out, which it does while its configuration holds
  // values that are not known yet; the operation would otherwise run without a client.
  diags.AddError("Provider not configured",
                 "The provider configuration depends on values that are not known yet, so the provider "
                 "has no client for this operation. Apply the resources those values come from first, "
                 "or give the provider known values.");
  return false;
}

ConfigureProviderResponse Server::ConfigureProvider(const ze5::Context& ctx, const ConfigureProviderRequest& req) {
  ConfigureProviderResponse resp;
  Value config;
  // On failure the provider is not called and the data of an earlier configuration stays in place.
  if (!DecodeDynamic(req.config, provider_type_, "provider configuration", config, resp.diags)) return resp;
  ProviderConfigureRequest preq{req.terraform_version, Config(&provider_schema_, std::move(config))};
  ProviderConfigureResponse presp;
  provider_->Configure(Operation(ctx), preq, presp);
  resp.diags = std::move(presp.diags);
  // Locked only now, after the provider's Configure, which may take long and whose context comes
  // from Operation, itself a user of mu_. A repeated call replaces the data for objects made
  // later.
  std::lock_guard lock(mu_);
  data_.configured = true;
  data_.resource_data = std::move(presp.resource_data);
  data_.data_source_data = std::move(presp.data_source_data);
  return resp;
}

}  // namespace tf::engine
