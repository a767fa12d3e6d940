/*
 * Builds type trees, compares them and converts them to and from JSON. A list, set, map or object
 * points to a constant Impl filled once by its factory and shared by all copies; the other kinds
 * have none. Readers go through Elem and Attributes, which fall back on static empty values, so
 * the recursive walks need no null checks. FromJSON parses a text and FromJSONValue rebuilds the
 * type from it with the same factories.
 */
#include "framework/type.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace tf {

namespace {
// Elem and Attributes return references, so what they fall back on must outlive the call.
const Type& InvalidType() {
  static const Type t;
  return t;
}
const std::vector<std::pair<std::string, Type>>& NoAttributes() {
  static const std::vector<std::pair<std::string, Type>> none;
  return none;
}
}  // namespace

Type Type::List(Type elem) {
  Type t(Kind::List);
  t.impl_ = std::make_shared<const Impl>(Impl{std::move(elem), {}});
  return t;
}

Type Type::Set(Type elem) {
  Type t(Kind::Set);
  t.impl_ = std::make_shared<const Impl>(Impl{std::move(elem), {}});
  return t;
}

Type Type::Map(Type elem) {
  Type t(Kind::Map);
  t.impl_ = std::make_shared<const Impl>(Impl{std::move(elem), {}});
  return t;
}

Type Type::Object(std::vector<std::pair<std::string, Type>> attrs) {
  // The order lets AttributeIndex search by halves and makes operator== indifferent to how the
  // caller listed the attributes. unique removes only neighbours, so it must follow the sort; one
  // entry per name stays.
  std::sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  attrs.erase(std::unique(attrs.begin(), attrs.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              attrs.end());
  Type t(Kind::Object);
  t.impl_ = std::make_shared<const Impl>(Impl{Type(), std::move(attrs)});
  return t;
}

const Type& Type::Elem() const { return impl_ && IsCollection() ? impl_->elem : InvalidType(); }

const std::vector<std::pair<std::string, Type>>& Type::Attributes() const {
  return impl_ && kind_ == Kind::Object ? impl_->attrs : NoAttributes();
}

std::optional<std::size_t> Type::AttributeIndex(std::string_view name) const {
  const auto& attrs = Attributes();
  // This finds the first name not below the wanted one, which may be another: with a and c held, b
  // lands on c and the next check answers nullopt.
  auto it = std::lower_bound(attrs.begin(), attrs.end(), name,
                             [](const auto& a, std::string_view n) { return a.first < n; });
  if (it == attrs.end() || it->first != name) return std::nullopt;
  return static_cast<std::size_t>(it - attrs.begin());
}

bool Type::operator==(const Type& o) const {
  if (kind_ != o.kind_) return false;
  // Copies share their Impl, so this spares them the walk; it also settles the kinds without an
  // Impl, where both pointers are null.
  if (impl_ == o.impl_) return true;
  if (IsCollection()) return Elem() == o.Elem();
  if (kind_ == Kind::Object) return Attributes() == o.Attributes();
  return true;
}

namespace {

nlohmann::json ToJSON(const Type& t) {
  switch (t.kind()) {
    case Kind::String: return "string";
    case Kind::Number: return "number";
    case Kind::Bool: return "bool";
    case Kind::Dynamic: return "dynamic";
    case Kind::List: return nlohmann::json::array({"list", ToJSON(t.Elem())});
    case Kind::Set: return nlohmann::json::array({"set", ToJSON(t.Elem())});
    case Kind::Map: return nlohmann::json::array({"map", ToJSON(t.Elem())});
    case Kind::Object: {
      nlohmann::json attrs = nlohmann::json::object();
      for (const auto& [name, at] : t.Attributes()) attrs[name] = ToJSON(at);
      return nlohmann::json::array({"object", std::move(attrs)});
    }
    case Kind::Invalid: break;
  }
  // An invalid type becomes JSON null, which FromJSONValue refuses, so it does not survive the
  // round trip.
  return nullptr;
}

// Types nest only as deep as schemas do; the bound keeps a hostile type text from exhausting
// the stack.
constexpr int kMaxTypeDepth = 64;

ze5::Result<Type> FromJSONValue(const nlohmann::json& j, int depth) {
  // The outermost type has depth 0, so 64 lists around a string pass and a 65th is refused.
  if (depth > kMaxTypeDepth) return ze5::Fail("type is nested too deeply");
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "string") return Type::String();
    if (s == "number") return Type::Number();
    if (s == "bool") return Type::Bool();
    if (s == "dynamic") return Type::Dynamic();
    return ze5::Fail("unsupported type " + ze5::QuoteBounded(s));
  }
  // The size is tested first because indexing a const array is not bounds-checked. Elements after
  // the second are not read.
  if (!j.is_array() || j.size() < 2 || !j[0].is_string()) return ze5::Fail("invalid type description");
  const auto& head = j[0].get_ref<const std::string&>();
  if (head == "list" || head == "set" || head == "map") {
    auto elem = FromJSONValue(j[1], depth + 1);
    if (!elem) return elem;
    if (head == "list") return Type::List(*elem);
    if (head == "set") return Type::Set(*elem);
    return Type::Map(*elem);
  }
  if (head == "object") {
    if (!j[1].is_object()) return ze5::Fail("invalid object type description");
    std::vector<std::pair<std::string, Type>> attrs;
    for (const auto& [k, v] : j[1].items()) {
      auto at = FromJSONValue(v, depth + 1);
      if (!at) return at;
      attrs.emplace_back(k, *at);
    }
    return Type::Object(std::move(attrs));
  }
  return ze5::Fail("unsupported type " + ze5::QuoteBounded(head));
}

}  // namespace

std::string Type::JSON() const { return ToJSON(*this).dump(); }

ze5::Result<Type> Type::FromJSON(std::string_view json) {
  nlohmann::json j = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows only as a discarded value.
  if (j.is_discarded()) return ze5::Fail("type description is not valid JSON");
  return FromJSONValue(j, 0);
}

std::string Type::FriendlyName() const {
  switch (kind_) {
    case Kind::String: return "string";
    case Kind::Number: return "number";
    case Kind::Bool: return "bool";
    case Kind::Dynamic: return "dynamic";
    case Kind::List: return "list of " + Elem().FriendlyName();
    case Kind::Set: return "set of " + Elem().FriendlyName();
    case Kind::Map: return "map of " + Elem().FriendlyName();
    case Kind::Object: return "object";
    case Kind::Invalid: break;
  }
  return "invalid type";
}

}  // namespace tf
