// Config, plan and state as a resource sees them: one object value with its schema, read into
// models and written from them. Writes are recorded, so the engine can tell "the resource set
// no state" from "the resource set this state".
#pragma once

#include "framework/diagnostics.h"
#include "framework/model.h"
#include "framework/path.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace tf {

class Data {
 public:
  Data() = default;
  Data(const Schema* schema, Value raw) : schema_(schema), raw_(std::move(raw)) {}

  const Value& Raw() const { return raw_; }
  const Schema* schema() const { return schema_; }
  Type ValueType() const { return schema_ ? schema_->ValueType() : Type(); }
  bool Written() const { return written_; }
  // Replaces the whole value (a write).
  void SetRaw(Value v) {
    raw_ = std::move(v);
    written_ = true;
  }

  template <class M>
  M Get(Diagnostics& diags) const {
    M m{};
    Get(m, diags);
    return m;
  }
  template <class M>
  void Get(M& out, Diagnostics& diags) const {
    ReadValue(raw_, out, Path(), diags);
  }

  // The whole value from a model; nothing changes when the model does not fit.
  template <class M>
  void Set(const M& model, Diagnostics& diags) {
    Diagnostics local;
    Value v = WriteValue(model, ValueType(), Path(), local);
    diags.Append(local);
    if (!local.HasError()) SetRaw(std::move(v));
  }

  template <class T>
  void GetAttribute(const Path& path, T& out, Diagnostics& diags) const {
    ReadValue(AtPath(path), out, path, diags);
  }

  // One attribute; a null object on the way is made an object of nulls.
  template <class T>
  void SetAttribute(const Path& path, const T& value, Diagnostics& diags) {
    const Type t = TypeAt(path, diags);
    if (!t.valid()) return;
    Diagnostics local;
    Value v = WriteValue(value, t, path, local);
    diags.Append(local);
    if (!local.HasError()) SetValueAt(path, std::move(v), diags);
  }

  // The resource is gone: the state becomes null.
  void RemoveResource() { SetRaw(Value::Null(ValueType())); }

  Value AtPath(const Path& path) const;
  Type TypeAt(const Path& path, Diagnostics& diags) const;

 private:
  void SetValueAt(const Path& path, Value v, Diagnostics& diags);

  const Schema* schema_ = nullptr;
  Value raw_;
  bool written_ = false;
};

using Config = Data;
using Plan = Data;
using State = Data;

}  // namespace tf
