#include "framework/value.h"

#include <algorithm>

namespace tf {

Value Value::String(std::string s) {
  Value v = Known(Type::String());
  v.str_ = std::move(s);
  return v;
}

Value Value::Number(std::int64_t n) {
  Value v = Known(Type::Number());
  v.num_ = n;
  return v;
}

Value Value::Bool(bool b) {
  Value v = Known(Type::Bool());
  v.num_ = b ? 1 : 0;
  return v;
}

Value Value::List(Type elem, std::vector<Value> elems) {
  Value v = Known(Type::List(elem));
  v.elems_ = std::move(elems);
  v.TypeNulls(elem);
  return v;
}

Value Value::Set(Type elem, std::vector<Value> elems) {
  Value v = Known(Type::Set(elem));
  v.elems_ = std::move(elems);
  v.TypeNulls(elem);
  v.CanonicalizeSet();
  return v;
}

Value Value::Map(Type elem, std::vector<std::pair<std::string, Value>> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Value v = Known(Type::Map(elem));
  for (auto& [k, e] : entries) {
    if (!v.keys_.empty() && v.keys_.back() == k) {
      v.elems_.back() = std::move(e);
      continue;
    }
    v.keys_.push_back(std::move(k));
    v.elems_.push_back(std::move(e));
  }
  v.TypeNulls(elem);
  return v;
}

Value Value::Object(Type type, std::vector<Value> attrs) {
  Value v = Known(std::move(type));
  v.elems_ = std::move(attrs);
  const auto& types = v.type_.Attributes();
  v.elems_.resize(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (!v.elems_[i].type_.valid()) v.elems_[i] = Null(types[i].second);
  }
  return v;
}

void Value::TypeNulls(const Type& elem) {
  for (auto& e : elems_) {
    if (!e.type_.valid()) e = Null(elem);
  }
}

Value Value::ObjectFrom(const Type& type, std::vector<std::pair<std::string, Value>> attrs) {
  std::vector<Value> values;
  values.reserve(type.Attributes().size());
  for (const auto& [name, at] : type.Attributes()) values.push_back(Null(at));
  for (auto& [name, val] : attrs) {
    if (auto i = type.AttributeIndex(name)) values[*i] = std::move(val);
  }
  return Object(type, std::move(values));
}

void Value::CanonicalizeSet() {
  std::sort(elems_.begin(), elems_.end(), [](const Value& a, const Value& b) { return Compare(a, b) < 0; });
  // Equal elements collapse; elements that are not wholly known stay apart, since two unknowns
  // may still turn out different.
  auto same = [](const Value& a, const Value& b) { return a.IsWhollyKnown() && a == b; };
  elems_.erase(std::unique(elems_.begin(), elems_.end(), same), elems_.end());
}

bool Value::IsWhollyKnown() const {
  if (state_ == State::Unknown) return false;
  return std::all_of(elems_.begin(), elems_.end(), [](const Value& e) { return e.IsWhollyKnown(); });
}

const Value* Value::Attribute(std::string_view name) const {
  if (state_ != State::Known || type_.kind() != Kind::Object) return nullptr;
  auto i = type_.AttributeIndex(name);
  return i && *i < elems_.size() ? &elems_[*i] : nullptr;
}

const Value* Value::MapEntry(std::string_view key) const {
  if (state_ != State::Known || type_.kind() != Kind::Map) return nullptr;
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (it == keys_.end() || *it != key) return nullptr;
  return &elems_[static_cast<std::size_t>(it - keys_.begin())];
}

bool Value::operator==(const Value& o) const {
  if (state_ != o.state_) return false;
  // An untyped null equals any null: it stands for "nothing given" of whatever type.
  if (state_ == State::Null && (!type_.valid() || !o.type_.valid())) return true;
  if (!(type_ == o.type_)) return false;
  if (state_ != State::Known) return true;
  return num_ == o.num_ && str_ == o.str_ && keys_ == o.keys_ && elems_ == o.elems_;
}

int Value::Compare(const Value& a, const Value& b) {
  auto rank = [](State s) { return s == State::Unknown ? 0 : s == State::Null ? 1 : 2; };
  if (rank(a.state_) != rank(b.state_)) return rank(a.state_) < rank(b.state_) ? -1 : 1;
  if (a.type_.kind() != b.type_.kind()) return a.type_.kind() < b.type_.kind() ? -1 : 1;
  if (a.state_ != State::Known) return 0;
  if (a.num_ != b.num_) return a.num_ < b.num_ ? -1 : 1;
  if (int c = a.str_.compare(b.str_)) return c < 0 ? -1 : 1;
  if (a.keys_ != b.keys_) return a.keys_ < b.keys_ ? -1 : 1;
  const std::size_t n = std::min(a.elems_.size(), b.elems_.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = Compare(a.elems_[i], b.elems_[i])) return c;
  }
  if (a.elems_.size() != b.elems_.size()) return a.elems_.size() < b.elems_.size() ? -1 : 1;
  return 0;
}

Value Value::Transform(const std::function<Value(Value)>& fn) const {
  Value copy = *this;
  for (auto& e : copy.elems_) e = e.Transform(fn);
  if (copy.type_.kind() == Kind::Set) copy.CanonicalizeSet();
  return fn(std::move(copy));
}

Value Value::WithElements(std::vector<Value> elems) const {
  Value copy(type_, state_);
  copy.keys_ = keys_;
  copy.elems_ = std::move(elems);
  if (type_.kind() == Kind::Set) copy.CanonicalizeSet();
  return copy;
}

Value Value::UnknownsToNull() const {
  if (IsWhollyKnown()) return *this;
  return Transform([](Value v) { return v.IsUnknown() ? Null(v.type()) : v; });
}

namespace {
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string Value::String() const {
  if (state_ == State::Null) return "null";
  if (state_ == State::Unknown) return "unknown";
  switch (type_.kind()) {
    case Kind::String: return Quote(str_);
    case Kind::Number: return std::to_string(num_);
    case Kind::Bool: return num_ ? "true" : "false";
    case Kind::List:
    case Kind::Set: {
      std::string out = type_.kind() == Kind::List ? "[" : "set[";
      for (std::size_t i = 0; i < elems_.size(); ++i) out += (i ? ", " : "") + elems_[i].String();
      return out + "]";
    }
    case Kind::Map: {
      std::string out = "map{";
      for (std::size_t i = 0; i < elems_.size(); ++i)
        out += (i ? ", " : "") + Quote(keys_[i]) + ": " + elems_[i].String();
      return out + "}";
    }
    case Kind::Object: {
      std::string out = "{";
      const auto& attrs = type_.Attributes();
      for (std::size_t i = 0; i < elems_.size() && i < attrs.size(); ++i)
        out += (i ? ", " : "") + attrs[i].first + ": " + elems_[i].String();
      return out + "}";
    }
    case Kind::Dynamic:
    case Kind::Invalid: break;
  }
  return "?";
}

}  // namespace tf
