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
#include <vector>

#include "client/client.h"
#include "client/error.h"
#include "common/result.h"
#include "common/text.h"
#include "framework/data_source.h"
#include "framework/model.h"
#include "framework/resource.h"
#include "framework/validator.h"

namespace ze5::provider {

// Takes the client out of the provider data: none when the data is absent (no diagnostic),
// the "Unexpected provider data" error for anything but a client.
void ConfigureClient(const ::tf::ConfigureRequest& req, ::tf::ConfigureResponse& resp,
                     std::shared_ptr<client::Client>& out);

// The error a failed client call becomes: no attribute path, the error's own text as detail.
void AddCallError(::tf::Diagnostics& diags, std::string summary, const Err& err);

// Whether the failure is, or wraps, a platform Error with status 404 (defined beside the Error).
using client::IsNotFound;

// A text the platform may leave empty, as state holds it: null when empty.
inline ::tf::String NullIfEmpty(const std::string& s) { return s.empty() ? ::tf::String::Null() : ::tf::String(s); }
// An optional text such as a description, copied back from the platform: one never configured
// (null) stays null while the platform reports none; otherwise the platform's text.
inline ::tf::String OptionalText(const ::tf::String& model, const std::string& platform) {
  return platform.empty() && model.IsNull() ? ::tf::String::Null() : ::tf::String(platform);
}
// A text the platform may write in other letters than it was given (a status, a host name), as
// state holds it: the text state already holds when the two differ only in letter case, so that
// neither the host's check of a result nor the next refresh sees a change; otherwise the
// platform's text.
inline ::tf::String KeepLetterCase(const ::tf::String& held, const std::string& platform) {
  return held.IsKnown() && EqualFold(held.Get(), platform) ? held : ::tf::String(platform);
}

// A two-part import identifier "a/b", cut at the first "/" (the second part keeps any further
// "/"); none unless both parts are non-empty.
std::optional<std::pair<std::string, std::string>> CutImportID(std::string_view id);

// CutImportID, otherwise "Invalid import id" naming the type and the expected form.
std::optional<std::pair<std::string, std::string>> SplitImportID(std::string_view id, std::string_view type_name,
                                                                 std::string_view form, ::tf::Diagnostics& diags);

// An import identifier names one object: an empty one (the host passes `terraform import <address>
// ""` through) is refused with "Invalid import id", so that no state holds an empty identity.
bool ImportIDGiven(std::string_view id, ::tf::Diagnostics& diags);

// Import of an object the platform addresses by name: the identifier goes to `name`, then to
// `id`; the host's following Read fills in the rest.
void ImportByName(const ::tf::ImportStateRequest& req, ::tf::ImportStateResponse& resp);

// A check of the plan made before any call: true when `refusal` is empty, otherwise the error
// `summary` with the refusal as detail.
bool Preflight(std::string refusal, std::string summary, ::tf::Diagnostics& diags);

// The same check made when the host validates the configuration, as a validator of the
// attribute its refusal is about: the configuration read into the resource's model goes to
// `rule`, whose refusal becomes the error `summary` on that attribute. A rule lets values that
// are still unknown pass; the Preflight before the calls sees them once they are known.
template <class Model>
std::shared_ptr<const ::tf::Validator> PlanCheck(std::string summary, std::string (*rule)(const Model&)) {
  return ::tf::ConfigRule(std::move(summary), [rule](const ::tf::Value& config) {
    ::tf::Diagnostics unreadable;
    Model m{};
    ::tf::ReadValue(config, m, ::tf::Path(), unreadable);
    return unreadable.HasError() ? std::string() : rule(m);
  });
}

// A computed attribute with only a help text: what lookups report.
inline ::tf::Attribute ComputedAttribute(const char* name, ::tf::Type type, const char* description) {
  return {.name = name, .type = std::move(type), .computed = true, .description = description};
}

// Go's %q of a text, as names appear in messages (common/text.h).
using ::ze5::Quote;

// What every resource and lookup of the pattern holds: its name (type name "ze5_<name>") and the
// client, with the one guard that an operation has a client.
class ClientHolder {
 protected:
  explicit ClientHolder(const char* name) : name_(name) {}

  // "ze5_<name>", as the host knows the type.
  std::string TypeName() const;
  // The object in words ("volume attachment"), as the diagnostics name it.
  std::string ObjectName() const;
  // The one guard of the pattern: an operation runs only with a client. The host calls
  // operations only once the provider handed one out, so without one this is a guard against a
  // crash for a caller that skips the host's check, reported as the host reports it.
  bool HasClient(::tf::Diagnostics& diags) const;

  // The Update of a resource whose every configurable attribute forces replacement:
  // "Unexpected <object> update", "All configurable <type> attributes force replacement; ...";
  // the older resources (router and volume attachments) say "All <type> attributes".
  void UnexpectedUpdate(::tf::Diagnostics& diags, bool configurable = true) const;
  // The same for the platform's services that have no update call at all: "<type> has no
  // updatable attributes; this is a provider bug.".
  void NoUpdateCall(::tf::Diagnostics& diags) const;

  std::shared_ptr<client::Client> client_;
  const char* name_;
};

template <class Interface>
class ClientBacked : public Interface, protected ClientHolder {
 public:
  explicit ClientBacked(const char* name) : ClientHolder(name) {}
  void Metadata(const ::tf::MetadataRequest& req, ::tf::MetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_" + name_;
  }
  void Configure(const ::tf::ConfigureRequest& req, ::tf::ConfigureResponse& resp) override {
    ConfigureClient(req, resp, client_);
  }
  // The field table of the model the operations read and write, for the test that sets every
  // model beside its schema; none for a resource or lookup that names no model type.
  virtual std::optional<std::vector<::tf::BoundField>> BoundModel() const { return std::nullopt; }
};

// The lookup skeleton: Read runs the lookup's own step only with a client.
class ClientDataSource : public ClientBacked<::tf::DataSource> {
 public:
  using ClientBacked::ClientBacked;
  void Read(const Context& ctx, const ::tf::DataSourceReadRequest& req, ::tf::DataSourceReadResponse& resp) final {
    if (!HasClient(resp.diags)) return;
    OnRead(ctx, req, resp);
  }

 protected:
  virtual void OnRead(const Context& ctx, const ::tf::DataSourceReadRequest& req,
                      ::tf::DataSourceReadResponse& resp) = 0;
};

// A lookup whose Read fills `Model`: it reports that model's binding like the resource skeleton.
template <class Model>
class ModelDataSource : public ClientDataSource {
 public:
  using ClientDataSource::ClientDataSource;
  std::optional<std::vector<::tf::BoundField>> BoundModel() const final { return ::tf::BoundFields<Model>(); }
};

// The resource skeleton. Each operation reads its model (plan, prior state or state), stops on a
// diagnostic or without a client, and only then calls the resource's own step, which can rely on
// `client_`. Import is left to the resource; the guard is there too through HasClient.
template <class Model>
class ModelResource : public ClientBacked<::tf::Resource> {
 public:
  using ClientBacked<::tf::Resource>::ClientBacked;

  std::optional<std::vector<::tf::BoundField>> BoundModel() const final { return ::tf::BoundFields<Model>(); }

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
  // Import by identifier into `id`; resources with other identifiers override it (one that
  // calls the client checks HasClient first).
  void ImportState(const Context&, const ::tf::ImportStateRequest& req, ::tf::ImportStateResponse& resp) override {
    if (ImportIDGiven(req.id, resp.diags)) ::tf::ImportStatePassthroughID(::tf::Path::Root("id"), req, resp);
  }

 protected:
  virtual void OnCreate(const Context& ctx, const ::tf::CreateRequest& req, Model& plan,
                        ::tf::CreateResponse& resp) = 0;
  virtual void OnRead(const Context& ctx, Model& state, ::tf::ReadResponse& resp) = 0;
  // By default every configurable attribute forces replacement, so an update is a provider fault.
  virtual void OnUpdate(const Context&, const ::tf::UpdateRequest&, Model&, Model&, ::tf::UpdateResponse& resp) {
    this->UnexpectedUpdate(resp.diags);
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

// What a create hands back once the platform answered with the new object's identity and a
// later step fails or is interrupted (a wait, a read-back, a further call): the state known so
// far, `m` with its identity set and every attribute not yet known (unknown in the plan) null.
// Returned together with an error, the host keeps the object as tainted, so the next plan
// replaces it and the replacement's delete removes it; an object the platform made is never
// left behind untracked. The diagnostic is the caller's to add (or CreateFailed's).
template <class Model>
void KeepCreated(const Model& m, ::tf::CreateResponse& resp) {
  resp.state.Set(m, resp.diags);
  if (resp.state.Written()) resp.state.SetRaw(resp.state.Raw().UnknownsToNull());
}

// A failed call after the platform made the object: its error as AddCallError reports it,
// together with the state known so far (KeepCreated).
template <class Model>
void CreateFailed(const Model& m, ::tf::CreateResponse& resp, std::string summary, const Err& err) {
  AddCallError(resp.diags, std::move(summary), err);
  KeepCreated(m, resp);
}

// Whether the exchange of a call ended without any answer of the platform (a connection reset
// or closed, a time-out before the answer began): the request may or may not have taken effect.
bool NoAnswer(const Err& err);

// A create call that failed and made nothing that can be tracked: its error, and when no answer
// came back (NoAnswer), that the object may exist all the same and how to import it, under an
// identifier of the form `id_form`. A 409 (the identity is taken) repeats how to import it: an
// earlier create that got no answer may have made it.
void AddCreateError(::tf::Diagnostics& diags, std::string summary, const Err& err, std::string_view type_name,
                    std::string_view id_form);

// The failure of a create the platform answered with a success that does not name the new
// object (an empty body, or an object whose `field` is empty): the platform took the request,
// so the object may exist, and the failure is marked as an answer that could not be read.
Err AnsweredWithout(std::string_view object, std::string_view field);

// A create call that failed, for an object whose identity the configuration gives (`id`, known
// before the answer). When the platform took the create and only its answer could not be read
// (a 2xx whose body is cut, does not decode or does not name the object), the object exists
// under `id`: it stays tracked (CreateFailed), and the host marks it tainted, so that the next
// apply replaces it instead of meeting a name conflict. An exchange that ended without any
// answer may or may not have made it, and an object it did not make may not be touched: its
// error, with how to import the object should the next apply find it there (`type_name` and
// `id` spell the import). Any other failure made nothing: its error alone.
template <class Model>
void CreateCallFailed(Model& m, ::tf::CreateResponse& resp, std::string summary, const Err& err,
                      std::string_view type_name, ::tf::String id) {
  if (!client::IsUndecodedAnswer(err)) return AddCreateError(resp.diags, std::move(summary), err, type_name, id.Get());
  m.id = std::move(id);
  CreateFailed(m, resp, std::move(summary), err);
}

// The same for an object whose id the platform assigns: without a readable answer nothing
// names the object, so nothing can be tracked. The error then says that the platform answered
// with a success, names the object by what was sent (`sent`: "network \"web\""), where its id
// is seen (`where`) and how to bring it under management (an import identifier of the form
// `id_form`), so that the next apply does not make a second one unseen. Any other failure: its
// error alone.
void CreateAnswerLost(::tf::Diagnostics& diags, std::string summary, const Err& err, std::string_view type_name,
                      std::string_view sent, std::string_view where, std::string_view id_form = "<id>");

// A create the platform took (a success status) whose answer could not be read, for an object
// whose key the platform keeps unique (a DNS zone's name): `find` looks the object up by that
// key, and the one found is the one the create made. Found, the create goes on with it as if
// the answer had named it, with a warning that says so; otherwise (not found, or the lookup
// failed) the create's own error stands. Any other result passes through.
template <class T, class Find>
Result<T> FoundByKey(Result<T> made, std::string_view summary, std::string_view object, Find find,
                     ::tf::Diagnostics& diags) {
  if (made || !client::IsUndecodedAnswer(made.error())) return made;
  Result<std::optional<T>> found = find();
  if (!found || !found->has_value()) return made;
  diags.AddWarning(std::string(summary),
                   made.error().text() + "\n\nThe platform answered the create with a success status but its answer "
                   "could not be read. The " + std::string(object) + " was found again by its key, which the "
                   "platform keeps unique, and is tracked as usual.");
  return std::move(**found);
}

// An identity copied from a platform answer: an answer that leaves it out keeps the one held,
// so that no state ever holds an empty identity.
inline void KeepIdentity(::tf::String& held, const std::string& platform) {
  if (!platform.empty()) held = ::tf::String(platform);
}

// A delete call whose 404 means the object is already gone: success. False (with `summary`
// added) for any other failure.
bool DeleteGone(const Status& st, ::tf::Diagnostics& diags, std::string summary);

}  // namespace ze5::provider
