// Typed model values for model fields: a string, 64-bit integer or bool that may also be null
// or unknown, as the host's values can be. Default-constructed values are null.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tf {

template <class T>
class Primitive {
 public:
  Primitive() = default;
  explicit Primitive(T v) : state_(kKnown), v_(std::move(v)) {}
  static Primitive Null() { return Primitive(); }
  static Primitive Unknown() {
    Primitive p;
    p.state_ = kUnknown;
    return p;
  }

  bool IsNull() const { return state_ == kNull; }
  bool IsUnknown() const { return state_ == kUnknown; }
  bool IsKnown() const { return state_ == kKnown; }
  // The value; the zero value (empty text, 0, false) while null or unknown.
  const T& Get() const { return v_; }

  bool operator==(const Primitive&) const = default;

 private:
  enum State : unsigned char { kNull, kUnknown, kKnown };
  State state_ = kNull;
  T v_{};
};

using String = Primitive<std::string>;
using Int64 = Primitive<std::int64_t>;
using Bool = Primitive<bool>;

}  // namespace tf
