// The pattern every ZE5 resource and lookup shares, written once so that each of them states
// only where it departs: holding the platform client handed out by the provider's configure
// step, the type name, the "Error <action> <object>" diagnostics, the not-found test, the
// update that replacement makes impossible, and import identifiers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/client.h"
#include "common/result.h"
#include "framework/data_source.h"
#include "framework/resource.h"

namespace ze5::provider {

// Takes the client out of the provider data: none when the data is absent (no diagnostic),
// the "Unexpected provider data" error for anything but a client.
void ConfigureClient(const ::tf::ConfigureRequest& req, ::tf::ConfigureResponse& resp,
                     std::shared_ptr<client::Client>& out);

// The error a failed client call becomes: no attribute path, the error's own text as detail.
void AddCallError(::tf::Diagnostics& diags, std::string summary, const Err& err);

// Whether the failure is, or wraps, a platform Error with status 404.
bool IsNotFound(const Err& err);

// Whether an operation has a client. The host only calls operations once the provider handed
// one out, so this is a guard against a crash, reported as the framework reports it.
bool RequireClient(const std::shared_ptr<client::Client>& c, ::tf::Diagnostics& diags);

// The Update of a resource whose every configurable attribute forces replacement.
void UnexpectedUpdate(::tf::Diagnostics& diags, std::string_view object, std::string_view type_name);
// The same for the platform's services that have no update call at all: "<type_name> has no
// updatable attributes; this is a provider bug.".
void NoUpdateCall(::tf::Diagnostics& diags, std::string_view object, std::string_view type_name);

// A text the platform may leave empty, as state holds it: null when empty.
inline ::tf::String NullIfEmpty(const std::string& s) { return s.empty() ? ::tf::String::Null() : ::tf::String(s); }
// An optional text such as a description, copied back from the platform: one never configured
// (null) stays null while the platform reports none; otherwise the platform's text.
inline ::tf::String OptionalText(const ::tf::String& model, const std::string& platform) {
  return platform.empty() && model.IsNull() ? ::tf::String::Null() : ::tf::String(platform);
}

// A two-part import identifier "a/b", cut at the first "/" (the second part keeps any further
// "/"); none unless both parts are non-empty.
std::optional<std::pair<std::string, std::string>> CutImportID(std::string_view id);

// CutImportID, otherwise "Invalid import id" naming the type and the expected form.
std::optional<std::pair<std::string, std::string>> SplitImportID(std::string_view id, std::string_view type_name,
                                                                 std::string_view form, ::tf::Diagnostics& diags);

// Import of an object the platform addresses by name: the identifier goes to `name`, then to
// `id`; the host's following Read fills in the rest.
void ImportByName(const ::tf::ImportStateRequest& req, ::tf::ImportStateResponse& resp);

// A check of the plan made before any call: true when `refusal` is empty, otherwise the error
// `summary` with the refusal as detail.
bool Preflight(std::string refusal, std::string summary, ::tf::Diagnostics& diags);

// A computed attribute with only a help text: what lookups report.
inline ::tf::Attribute ComputedAttribute(const char* name, ::tf::Type type, const char* description) {
  return {.name = name, .type = std::move(type), .computed = true, .description = description};
}

// Go's %q of a text: double quotes around it, with quotes, backslashes and unprintable
// characters escaped.
std::string Quote(std::string_view s);

// A resource or lookup of the common pattern: its name (type name "ze5_<name>") and the client.
template <class Interface>
class ClientBacked : public Interface {
 public:
  explicit ClientBacked(const char* name) : name_(name) {}
  void Metadata(const ::tf::MetadataRequest& req, ::tf::MetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_" + name_;
  }
  void Configure(const ::tf::ConfigureRequest& req, ::tf::ConfigureResponse& resp) override {
    ConfigureClient(req, resp, client_);
  }

 protected:
  // "ze5_<name>", as the host knows the type.
  std::string TypeName() const { return "ze5_" + std::string(name_); }
  // The object in words ("volume attachment"), as the diagnostics name it.
  std::string ObjectName() const {
    std::string s(name_);
    for (char& c : s)
      if (c == '_') c = ' ';
    return s;
  }
  // The one guard of the pattern: an operation runs only with a client.
  bool HasClient(::tf::Diagnostics& diags) const { return RequireClient(client_, diags); }

  std::shared_ptr<client::Client> client_;

 private:
  const char* name_;
};

using ClientDataSource = ClientBacked<::tf::DataSource>;
// Resources not yet on the skeleton below.
using ClientResource = ClientBacked<::tf::Resource>;

// The resource skeleton. Each operation reads its model (plan, prior state or state), stops on a
// diagnostic or without a client, and only then calls the resource's own step, which can rely on
// `client_`. Import is left to the resource; the guard is there too through HasClient.
template <class Model>
class ModelResource : public ClientBacked<::tf::Resource> {
 public:
  using ClientBacked<::tf::Resource>::ClientBacked;

  void Create(const Context& ctx, const ::tf::CreateRequest& req, ::tf::CreateResponse& resp) final {
    auto plan = req.plan.template Get<Model>(resp.diags);
    if (resp.diags.HasError() || !this->HasClient(resp.diags)) return;
    OnCreate(ctx, req, plan, resp);
  }
  void Read(const Context& ctx, const ::tf::ReadRequest& req, ::tf::ReadResponse& resp) final {
    auto state = req.state.template Get<Model>(resp.diags);
    if (resp.diags.HasError() || !this->HasClient(resp.diags)) return;
    OnRead(ctx, state, resp);
  }
  void Update(const Context& ctx, const ::tf::UpdateRequest& req, ::tf::UpdateResponse& resp) final {
    auto plan = req.plan.template Get<Model>(resp.diags);
    auto prior = req.state.template Get<Model>(resp.diags);
    if (resp.diags.HasError() || !this->HasClient(resp.diags)) return;
    OnUpdate(ctx, req, plan, prior, resp);
  }
  void Delete(const Context& ctx, const ::tf::DeleteRequest& req, ::tf::DeleteResponse& resp) final {
    auto state = req.state.template Get<Model>(resp.diags);
    if (resp.diags.HasError() || !this->HasClient(resp.diags)) return;
    OnDelete(ctx, state, resp);
  }
  // Import by identifier into `id`; resources with other identifiers override it.
  void ImportState(const Context&, const ::tf::ImportStateRequest& req, ::tf::ImportStateResponse& resp) override {
    ::tf::ImportStatePassthroughID(::tf::Path::Root("id"), req, resp);
  }

 protected:
  virtual void OnCreate(const Context& ctx, const ::tf::CreateRequest& req, Model& plan,
                        ::tf::CreateResponse& resp) = 0;
  virtual void OnRead(const Context& ctx, Model& state, ::tf::ReadResponse& resp) = 0;
  // By default every configurable attribute forces replacement, so an update is a provider fault.
  virtual void OnUpdate(const Context&, const ::tf::UpdateRequest&, Model&, Model&, ::tf::UpdateResponse& resp) {
    UnexpectedUpdate(resp.diags, this->ObjectName(), this->TypeName());
  }
  virtual void OnDelete(const Context& ctx, Model& state, ::tf::DeleteResponse& resp) = 0;
};

// Read's common turn: an object gone (404, or a finder's empty answer) removes the resource
// from state without a diagnostic; another failure becomes `summary`. True when there is an
// answer to apply.
template <class T>
bool ReadFound(const Result<T>& got, ::tf::ReadResponse& resp, std::string summary) {
  if (got) return true;
  if (IsNotFound(got.error())) {
    resp.state.RemoveResource();
  } else {
    AddCallError(resp.diags, std::move(summary), got.error());
  }
  return false;
}
template <class T>
bool ReadFound(const Result<std::optional<T>>& got, ::tf::ReadResponse& resp, std::string summary) {
  if (got && got->has_value()) return true;
  if (got) {
    resp.state.RemoveResource();
  } else {
    AddCallError(resp.diags, std::move(summary), got.error());
  }
  return false;
}

// A delete call whose 404 means the object is already gone: success. False (with `summary`
// added) for any other failure.
bool DeleteGone(const Status& st, ::tf::Diagnostics& diags, std::string summary);

}  // namespace ze5::provider
