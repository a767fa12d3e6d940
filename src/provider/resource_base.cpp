/*
 * Shared plumbing for the resources: it takes over the API client at configure time, turns call
 * errors into diagnostics, and parses import ids. Failures are reported by appending to the
 * caller's diagnostics. The helpers that return a bool or an optional use false or nullopt to mean
 * that the error is already recorded and the caller should just return; CutImportID alone stays
 * silent. Create errors get extra advice when the platform may hold an object that the state does
 * not know about.
 */
#include "provider/resource_base.h"

#include "client/error.h"

namespace ze5::provider {

// The reset comes first, so every early exit leaves a null client. Absent provider data is no
// error here; HasClient reports the null client once an operation needs it.
void ConfigureClient(const tf::ConfigureRequest& req, tf::ConfigureResponse& resp,
                     std::shared_ptr<client::Client>& out) {
  out.reset();
  if (!req.provider_data.has_value()) return;
  // The pointer form of any_cast yields null on a type mismatch instead of throwing. A null
  // shared_ptr of the right type also falls through to the error.
  if (const auto* c = std::any_cast<std::shared_ptr<client::Client>>(&req.provider_data); c && *c) {
    out = *c;
    return;
  }
  resp.diags.AddError("Unexpected provider data",
                      "Expected *client.Client, got a different type — this is a provider bug.");
}

void AddCallError(tf::Diagnostics& diags, std::string summary, const Err& err) {
  diags.AddError(std::move(summary), err.text());
}

// The UndecodedAnswer cause marks a create that succeeded on the platform but whose answer is
// unusable, so callers can tell it from a refusal.
Err AnsweredWithout(std::string_view object, std::string_view field) {
  return Err::With("the platform answered the create with a success but without the " + std::string(object) + "'s " +
                       std::string(field),
                   client::UndecodedAnswer{});
}

// Both the zero status and the code must match; an error that carries no client::Error counts as
// answered.
bool NoAnswer(const Err& err) {
  const client::Error* e = client::AsError(err);
  return e != nullptr && e->Status == 0 && e->Code == "connection_error";
}

namespace {

// The result includes its own double quotes: ze5_asg with id form web gives "terraform import
// ze5_asg.<name> web".
std::string ImportCommand(std::string_view type_name, std::string_view id_form) {
  return "\"terraform import " + std::string(type_name) + ".<name> " + std::string(id_form) + "\"";
}

}  // namespace

void AddCreateError(tf::Diagnostics& diags, std::string summary, const Err& err, std::string_view type_name,
                    std::string_view id_form) {
  if (client::IsConflict(err)) {
    // The object's identity is taken: most often by an earlier create of this very object whose
    // answer never came (an interrupt, a time-out), whose error gave the same advice.
    diags.AddError(std::move(summary),
                   err.text() + "\n\nIf the platform already holds an object under this identity, an earlier "
                                "apply's create of it that got no answer (it was interrupted or timed out) may have "
                                "made it: bring it under management with " +
                       ImportCommand(type_name, id_form) + ", or delete it on the platform, then apply again.");
    return;
  }
  // Neither a conflict nor a lost answer, so import advice would mislead: only the plain error is
  // added.
  if (!NoAnswer(err)) return AddCallError(diags, std::move(summary), err);
  diags.AddError(std::move(summary),
                 err.text() +
                     "\n\nNo answer came back, so the platform may have taken the request all the same. If the next "
                     "apply finds the object already there, bring it under management with " +
                     ImportCommand(type_name, id_form) + ", or delete it on the platform.");
}

// For objects whose id the platform assigns: repeating the create would make a duplicate rather
// than hit a conflict, so the text urges a lookup before the next apply.
void CreateAnswerLost(tf::Diagnostics& diags, std::string summary, const Err& err, std::string_view type_name,
                      std::string_view sent, std::string_view where, std::string_view id_form) {
  std::string why;
  if (client::IsUndecodedAnswer(err)) {
    why = "The platform answered the create with a success status, so it may have made the " + std::string(sent) +
          ", but its answer could not be read and its id is not known";
  } else if (NoAnswer(err)) {
    why = "No answer came back, so the platform may have taken the request all the same and made the " +
          std::string(sent) + ", whose id is not known";
  } else {
    return AddCallError(diags, std::move(summary), err);
  }
  diags.AddError(std::move(summary),
                 err.text() + "\n\n" + why + ": nothing was stored, and Terraform does not track it. Find its id (" +
                     std::string(where) + ") and bring it under management with " + ImportCommand(type_name, id_form) +
                     ", or delete it on the platform, before applying again; otherwise the next apply makes a "
                     "second one.");
}

bool DeleteGone(const Status& st, tf::Diagnostics& diags, std::string summary) {
  // Not found counts as success, so repeating a destroy after the object has vanished still
  // completes.
  if (st || IsNotFound(st.error())) return true;
  AddCallError(diags, std::move(summary), st.error());
  return false;
}

std::string ClientHolder::TypeName() const { return "ze5_" + std::string(name_); }

// For messages only: a name_ of load_balancer reads "load balancer".
std::string ClientHolder::ObjectName() const {
  std::string s(name_);
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

bool ClientHolder::HasClient(tf::Diagnostics& diags) const {
  if (client_) return true;
  diags.AddError("Provider not configured",
                 "The provider configuration depends on values that are not known yet, so the provider "
                 "has no client for this operation. Apply the resources those values come from first, "
                 "or give the provider known values.");
  return false;
}

void ClientHolder::UnexpectedUpdate(tf::Diagnostics& diags, bool configurable) const {
  const std::string which = configurable ? "All configurable " : "All ";
  diags.AddError("Unexpected " + ObjectName() + " update",
                 which + TypeName() + " attributes force replacement; this is a provider bug.");
}

void ClientHolder::NoUpdateCall(tf::Diagnostics& diags) const {
  diags.AddError("Unexpected " + ObjectName() + " update",
                 TypeName() + " has no updatable attributes; this is a provider bug.");
}

// Cuts at the first slash, and both halves must be non-empty: "a/b/c" gives "a" and "b/c", while
// "ab", "/b" and "a/" give nullopt.
std::optional<std::pair<std::string, std::string>> CutImportID(std::string_view id) {
  const auto slash = id.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == id.size()) return std::nullopt;
  return std::pair<std::string, std::string>(id.substr(0, slash), id.substr(slash + 1));
}

std::optional<std::pair<std::string, std::string>> SplitImportID(std::string_view id, std::string_view type_name,
                                                                 std::string_view form, tf::Diagnostics& diags) {
  if (auto parts = CutImportID(id)) return parts;
  // Quote escapes control and invisible characters, so a stray tab in the id shows up as \t.
  diags.AddError("Invalid import id", "Import of " + std::string(type_name) + " expects an id of the form \"" +
                                          std::string(form) + "\", got " + Quote(id) + ".");
  return std::nullopt;
}

bool ImportIDGiven(std::string_view id, tf::Diagnostics& diags) {
  if (!id.empty()) return true;
  diags.AddError("Invalid import id", "The import identifier is empty: give the identifier of the object to import.");
  return false;
}

// Seeds name and id with the same text, because a by-name resource such as the autoscaling group
// looks itself up by name on the read that follows.
void ImportByName(const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
  if (!ImportIDGiven(req.id, resp.diags)) return;
  resp.state.SetAttribute(tf::Path::Root("name"), tf::String(req.id), resp.diags);
  resp.state.SetAttribute(tf::Path::Root("id"), tf::String(req.id), resp.diags);
}

// An empty refusal means the checks passed; on false the caller must stop before sending its
// request.
bool Preflight(std::string refusal, std::string summary, tf::Diagnostics& diags) {
  if (refusal.empty()) return true;
  diags.AddError(std::move(summary), std::move(refusal));
  return false;
}

}  // namespace ze5::provider
