/*
 * Checks a parsed JSON answer against a declared shape and words the first mismatch as an error
 * text. ShapeFault requires an object, then compares the identity, then goes through the needed
 * fields in their declared order, using At to find a value and HasKind to test its JSON type.
 */
#include "client/answer_shape.h"

namespace ze5::client {

namespace {

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Text: return "a text";
    case Kind::Number: return "a number";
    case Kind::Bool: return "a boolean";
    case Kind::List: return "a list";
    case Kind::Object: return "an object";
  }
  return "a value";
}

bool HasKind(const Json& v, Kind k) {
  switch (k) {
    case Kind::Text: return v.is_string();
    // Integers and fractions both count as numbers here, so 1.5 passes this test and a narrower
    // type is left to the decoding.
    case Kind::Number: return v.is_number();
    case Kind::Bool: return v.is_boolean();
    case Kind::List: return v.is_array();
    case Kind::Object: return v.is_object();
  }
  return false;
}

// The value at a dotted path; null when a step is absent, null or not an object.
const Json* At(const Json& obj, std::string_view path) {
  const Json* cur = &obj;
  while (true) {
    // For "workers.desired" the first pass looks up "workers" and cuts the path to "desired"; the
    // second finds no dot and returns that value.
    const std::size_t dot = path.find('.');
    const std::string key(path.substr(0, dot));
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end() || it->is_null()) return nullptr;
    cur = &*it;
    if (dot == std::string_view::npos) return cur;
    path.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string ShapeFault(const Json& obj, const Shape& shape, std::string_view asked) {
  const std::string what(shape.what);
  const std::string named = asked.empty() ? what : what + " " + QuoteBounded(asked);
  if (!obj.is_object()) return "the answer for " + named + " is " + obj.type_name() + ", not an object";
  if (!shape.identity.empty()) {
    // A missing or non-text identity is no fault at this step; it is reported only when the shape
    // also lists it among its needs.
    const Json* id = At(obj, shape.identity);
    // An empty identity names no object: the caller tells that apart (an answer without its name).
    if (id && id->is_string() && !asked.empty() && !id->get_ref<const std::string&>().empty()) {
      const std::string answered = id->get<std::string>();
      // A custom comparison takes the asked spelling first, then the answered one.
      const bool same = shape.same ? shape.same(asked, answered) : answered == asked;
      if (!same) {
        return "the platform answered with " + what + " " + QuoteBounded(answered) + " when " + named +
               " was asked for";
      }
    }
  }
  for (const Need& n : shape.needs) {
    const Json* v = At(obj, n.path);
    if (!v) return "the answer for " + named + " lacks its " + Quote(n.path);
    if (!HasKind(*v, n.kind)) {
      return "the answer for " + named + " holds " + Quote(n.path) + " as " + v->type_name() + ", not " +
             KindName(n.kind);
    }
  }
  return "";
}

}  // namespace ze5::client
