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
#include "common/error.h"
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
  std::shared_ptr<client::Client> client_;

 private:
  const char* name_;
};

using ClientResource = ClientBacked<::tf::Resource>;
using ClientDataSource = ClientBacked<::tf::DataSource>;

}  // namespace ze5::provider
