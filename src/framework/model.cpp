/*
 * Holds the parts of the model binding that need no template: the shared error reports, the kind
 * check, and writing a field that is already a Value.
 */
#include "framework/model.h"

namespace tf {

namespace model_internal {

// Adds the error and returns normally, so the caller has to stop or substitute a value itself.
void ConversionError(Diagnostics& d, const Path& p, const std::string& why) {
  d.AddAttributeError(p, "Value Conversion Error",
                      "The provider could not convert the value at \"" + p.String() + "\": " + why +
                          ". This is a bug in the provider, which should be reported to its developers.");
}

// Meant for a value that is null or unknown: whatever is not null is described as unknown.
void StateError(Diagnostics& d, const Path& p, const Value& v, const char* target) {
  ConversionError(d, p, std::string("received ") + (v.IsNull() ? "a null" : "an unknown") + " value, which " +
                            target + " cannot hold");
}

bool KindIs(const Value& v, Kind k, Diagnostics& d, const Path& p) {
  if (v.type().kind() == k) return true;
  // Lists, maps and objects have no complete type from the kind alone, so want stays invalid for
  // them and the message uses a plain word.
  const Type want = k == Kind::String ? Type::String() : k == Kind::Number ? Type::Number()
                    : k == Kind::Bool ? Type::Bool() : Type();
  ConversionError(d, p, "a " + (want.valid() ? want.FriendlyName() : std::string(k == Kind::Map ? "map" : "object")) +
                            " is required, got " + v.type().FriendlyName());
  return false;
}

}  // namespace model_internal

Value Bind<Value>::ToValue(const Value& in, const Type& t, const Path& p, Diagnostics& d) {
  if (!in.type().valid()) return Value::Null(t);  // a field nobody set
  // A dynamic attribute takes any typed value, which keeps its concrete type. Elsewhere the whole
  // type must be equal, so a list of strings does not pass for a list of numbers.
  if (t.kind() == Kind::Dynamic || in.type() == t) return in;
  model_internal::ConversionError(d, p, "a " + in.type().FriendlyName() + " value cannot be stored in a " +
                                            t.FriendlyName() + " attribute");
  return Value::Null(t);
}

}  // namespace tf
