/*
 * Builds, compares, rewrites and prints values that pair a type and a state with one variant
 * payload, plus a key vector for maps. The collection and object factories make a known value of
 * the wanted type, move the payload in, give untyped nulls their declared type and, for sets, sort
 * and collapse. Later operations lean on that order: map lookup is a binary search over the keys,
 * and equality compares payloads position by position. Transform and WithElements can disturb a
 * set's order, so both canonicalize sets again.
 */
#include "framework/value.h"

#include <algorithm>

#include "common/text.h"

namespace tf {

namespace {
// Accessors return references, so a value that holds another payload needs an empty vector that
// outlives the call.
const std::vector<Value>& NoElements() {
  static const std::vector<Value> none;
  return none;
}
const std::string& EmptyString() {
  static const std::string empty;
  return empty;
}
}  // namespace

const std::string& Value::AsString() const {
  const auto* s = std::get_if<std::string>(&data_);
  return s ? *s : EmptyString();
}

const std::vector<Value>& Value::Elements() const {
  const auto* e = std::get_if<std::vector<Value>>(&data_);
  return e ? *e : NoElements();
}

// Mutable access that makes room first: a fresh value holds the number 0, and any payload other
// than a vector is dropped here.
std::vector<Value>& Value::Elems() {
  if (!std::holds_alternative<std::vector<Value>>(data_)) data_ = std::vector<Value>();
  return std::get<std::vector<Value>>(data_);
}

// The variant still holds a vector afterwards, only a moved-from one, so read no elements from
// this value until it is given new ones.
std::vector<Value> Value::TakeElements() {
  auto* e = std::get_if<std::vector<Value>>(&data_);
  return e ? std::move(*e) : std::vector<Value>();
}

Value Value::String(std::string s) {
  Value v = Known(Type::String());
  v.data_ = std::move(s);
  return v;
}

Value Value::Number(std::int64_t n) {
  Value v = Known(Type::Number());
  v.data_ = n;
  return v;
}

Value Value::Bool(bool b) {
  Value v = Known(Type::Bool());
  v.data_ = std::int64_t{b ? 1 : 0};
  return v;
}

Value Value::List(Type elem, std::vector<Value> elems) { return Collection(Type::List(std::move(elem)), std::move(elems)); }

Value Value::Set(Type elem, std::vector<Value> elems) { return Collection(Type::Set(std::move(elem)), std::move(elems)); }

Value Value::Collection(const Type& t, std::vector<Value> elems) {
  Value v = Known(t);
  v.data_ = std::move(elems);
  // Types the nulls before the set is sorted, because Compare looks at the type's kind and
  // equality at the whole type.
  v.TypeNulls(t.Elem());
  if (t.kind() == Kind::Set) v.CanonicalizeSet();
  return v;
}

Value Value::Map(Type elem, std::vector<std::pair<std::string, Value>> entries) {
  return MapOf(Type::Map(std::move(elem)), std::move(entries));
}

Value Value::MapOfSorted(const Type& t, std::vector<std::string> keys, std::vector<Value> vals) {
  bool sorted = keys.size() == vals.size();
  // The strict comparison also rejects duplicates: keys a, a fail here and go through MapOf, where
  // the later value wins.
  for (std::size_t i = 1; sorted && i < keys.size(); ++i) sorted = keys[i - 1] < keys[i];
  if (!sorted) {
    std::vector<std::pair<std::string, Value>> entries;
    // Stops at the shorter vector: three keys with two values give two entries, and the third key
    // is dropped.
    for (std::size_t i = 0; i < keys.size() && i < vals.size(); ++i) entries.emplace_back(std::move(keys[i]), std::move(vals[i]));
    return MapOf(t, std::move(entries));
  }
  Value v = Known(t);
  v.keys_ = std::move(keys);
  v.data_ = std::move(vals);
  v.TypeNulls(t.Elem());
  return v;
}

Value Value::MapOf(const Type& t, std::vector<std::pair<std::string, Value>> entries) {
  const Type& elem = t.Elem();
  // The sort must be stable, since entries with equal keys have to stay in input order for the
  // last one to win.
  if (!std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; }))
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Value v = Known(t);
  auto& vals = v.Elems();
  vals.reserve(entries.size());
  v.keys_.reserve(entries.size());
  for (auto& [k, e] : entries) {
    // Equal keys are neighbours by now, so comparing with the last kept key is enough. Entries
    // b=1, a=2, b=3 sort to a=2, b=1, b=3 and end as keys a, b with values 2, 3.
    if (!v.keys_.empty() && v.keys_.back() == k) {
      vals.back() = std::move(e);
      continue;
    }
    v.keys_.push_back(std::move(k));
    vals.push_back(std::move(e));
  }
  v.TypeNulls(elem);
  return v;
}

Value Value::Object(Type type, std::vector<Value> attrs) {
  Value v = Known(std::move(type));
  v.data_ = std::move(attrs);
  const auto& types = v.type_.Attributes();
  auto& elems = v.Elems();
  // Missing trailing values become untyped nulls, which the loop below types; surplus values are
  // cut off. Attribute relies on position i here matching attribute i of the type.
  elems.resize(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (!elems[i].type_.valid()) elems[i] = Null(types[i].second);
  }
  return v;
}

void Value::TypeNulls(const Type& elem) {
  if (!std::holds_alternative<std::vector<Value>>(data_)) return;
  for (auto& e : std::get<std::vector<Value>>(data_)) {
    if (!e.type_.valid()) e = Null(elem);
  }
}

Value Value::ObjectFrom(const Type& type, std::vector<std::pair<std::string, Value>> attrs) {
  std::vector<Value> values;
  values.reserve(type.Attributes().size());
  for (const auto& [name, at] : type.Attributes()) values.push_back(Null(at));
  for (auto& [name, val] : attrs) {
    // A name given twice keeps its last value. An untyped null stored here gets the attribute's
    // type in Object.
    if (auto i = type.AttributeIndex(name)) values[*i] = std::move(val);
  }
  return Object(type, std::move(values));
}

// Sorting brings equal elements together, which std::unique needs because it compares neighbours
// only. The elements 2, unknown, 2, unknown become unknown, unknown, 2.
void Value::CanonicalizeSet(bool maybe_sorted) {
  auto& elems_ = Elems();
  auto less = [](const Value& a, const Value& b) { return Compare(a, b) < 0; };
  if (!maybe_sorted || !std::is_sorted(elems_.begin(), elems_.end(), less)) std::sort(elems_.begin(), elems_.end(), less);
  // Equal elements collapse; elements that are not wholly known stay apart, since two unknowns
  // may still turn out different.
  auto same = [](const Value& a, const Value& b) { return a.IsWhollyKnown() && a == b; };
  elems_.erase(std::unique(elems_.begin(), elems_.end(), same), elems_.end());
}

// Null counts as known. Scalars have no elements, so for them the state alone decides.
bool Value::IsWhollyKnown() const {
  if (state_ == State::Unknown) return false;
  const auto& elems_ = Elements();
  return std::all_of(elems_.begin(), elems_.end(), [](const Value& e) { return e.IsWhollyKnown(); });
}

const Value* Value::Attribute(std::string_view name) const {
  if (state_ != State::Known || type_.kind() != Kind::Object) return nullptr;
  auto i = type_.AttributeIndex(name);
  const auto& elems_ = Elements();
  return i && *i < elems_.size() ? &elems_[*i] : nullptr;
}

const Value* Value::MapEntry(std::string_view key) const {
  if (state_ != State::Known || type_.kind() != Kind::Map) return nullptr;
  // Needs keys_ sorted, and as long as the element vector, because the position found indexes
  // both.
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (it == keys_.end() || *it != key) return nullptr;
  return &Elements()[static_cast<std::size_t>(it - keys_.begin())];
}

bool Value::operator==(const Value& o) const {
  if (state_ != o.state_) return false;
  // An untyped null equals any null: it stands for "nothing given" of whatever type.
  if (state_ == State::Null && (!type_.valid() || !o.type_.valid())) return true;
  if (!(type_ == o.type_)) return false;
  if (state_ != State::Known) return true;
  // Compares by position, so it gives set equality only because both sides are in canonical order.
  return data_ == o.data_ && keys_ == o.keys_;
}

int Value::Compare(const Value& a, const Value& b) {
  auto rank = [](State s) { return s == State::Unknown ? 0 : s == State::Null ? 1 : 2; };
  if (rank(a.state_) != rank(b.state_)) return rank(a.state_) < rank(b.state_) ? -1 : 1;
  if (a.type_.kind() != b.type_.kind()) return a.type_.kind() < b.type_.kind() ? -1 : 1;
  if (a.state_ != State::Known) return 0;
  // No switch on kind is needed: accessors give 0, an empty string or no elements for a payload of
  // another sort, so steps that do not apply end in a tie.
  if (a.AsNumber() != b.AsNumber()) return a.AsNumber() < b.AsNumber() ? -1 : 1;
  if (int c = a.AsString().compare(b.AsString())) return c < 0 ? -1 : 1;
  if (a.keys_ != b.keys_) return a.keys_ < b.keys_ ? -1 : 1;
  const auto& ae = a.Elements();
  const auto& be = b.Elements();
  const std::size_t n = std::min(ae.size(), be.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = Compare(ae[i], be[i])) return c;
  }
  // Reached when the shared prefix ties; the shorter one sorts first, so [1, 2] comes before [1,
  // 2, 0], while [1, 3] comes after both.
  if (ae.size() != be.size()) return ae.size() < be.size() ? -1 : 1;
  return 0;
}

Value Value::Transform(const std::function<Value(Value)>& fn) const {
  Value copy = *this;
  if (auto* elems = std::get_if<std::vector<Value>>(&copy.data_))
    for (auto& e : *elems) e = e.Transform(fn);
  // Changed children may now be out of order or equal, so the set is restored before `fn` sees it.
  // Turning unknowns into nulls makes a set of two unknowns a set of one null.
  if (copy.type_.kind() == Kind::Set) copy.CanonicalizeSet(/*maybe_sorted=*/true);
  return fn(std::move(copy));
}

// For a map, `elems` must follow the order and number of the kept keys. Untyped nulls are stored
// as they come, since TypeNulls is not run here.
Value Value::WithElements(std::vector<Value> elems) const {
  Value copy(type_, state_);
  copy.keys_ = keys_;
  copy.data_ = std::move(elems);
  // A pass that changed no element's place leaves the order canonical: no sort to pay again.
  if (type_.kind() == Kind::Set) copy.CanonicalizeSet(/*maybe_sorted=*/true);
  return copy;
}

Value Value::UnknownsToNull() const {
  // Skips the rebuild, and a sort check for each set, when there is nothing to replace.
  if (IsWhollyKnown()) return *this;
  return Transform([](Value v) { return v.IsUnknown() ? Null(v.type()) : v; });
}

std::string Value::String() const {
  // State comes before kind, since a null number would otherwise print as 0.
  if (state_ == State::Null) return "null";
  if (state_ == State::Unknown) return "unknown";
  const auto& elems_ = Elements();
  switch (type_.kind()) {
    case Kind::String: return ze5::Quote(AsString());
    case Kind::Number: return std::to_string(AsNumber());
    case Kind::Bool: return AsBool() ? "true" : "false";
    case Kind::List:
    case Kind::Set: {
      std::string out = type_.kind() == Kind::List ? "[" : "set[";
      for (std::size_t i = 0; i < elems_.size(); ++i) out += (i ? ", " : "") + elems_[i].String();
      return out + "]";
    }
    // Keys are quoted because they are free text; the attribute names of an object below are
    // printed bare.
    case Kind::Map: {
      std::string out = "map{";
      for (std::size_t i = 0; i < elems_.size(); ++i)
        out += (i ? ", " : "") + ze5::Quote(keys_[i]) + ": " + elems_[i].String();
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
