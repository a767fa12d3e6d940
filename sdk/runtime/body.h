// A request body as an operation hands it to the pipeline. Its kind decides the Content-Type
// chosen when none is preset and how it turns into bytes.
#pragma once

#include <istream>
#include <string>
#include <utility>

#include "sdk/runtime/json.h"
#include "sdk/runtime/model.h"

namespace ze5api {

class Body {
 public:
  enum class Kind {
    Text,     // text, copied as it is
    TextRef,  // a reference to text
    Bytes,    // raw bytes, copied; their type is sniffed
    Stream,   // read to its end (an open file included)
    Model,    // a model, written by its own encoding; a null model is the JSON null
    Value,    // any JSON value (record, map, list)
  };

  static Body Text(std::string s) { return Body(Kind::Text, std::move(s)); }
  static Body TextRef(const std::string* s) {
    Body b(Kind::TextRef, {});
    b.text_ref_ = s;
    return b;
  }
  static Body Bytes(std::string bytes) { return Body(Kind::Bytes, std::move(bytes)); }
  static Body Stream(std::istream* in) {
    Body b(Kind::Stream, {});
    b.stream_ = in;
    return b;
  }
  static Body Model(const MappedNullable* m) {
    Body b(Kind::Model, {});
    b.model_ = m;
    return b;
  }
  static Body Value(Json v) {
    Body b(Kind::Value, {});
    b.value_ = std::move(v);
    return b;
  }

  Kind kind() const { return kind_; }
  const std::string& data() const { return data_; }
  const std::string* text_ref() const { return text_ref_; }
  std::istream* stream() const { return stream_; }
  const MappedNullable* model() const { return model_; }
  const Json& value() const { return value_; }

 private:
  Body(Kind k, std::string d) : kind_(k), data_(std::move(d)) {}
  Kind kind_;
  std::string data_;
  const std::string* text_ref_ = nullptr;
  std::istream* stream_ = nullptr;
  const MappedNullable* model_ = nullptr;
  Json value_;
};

}  // namespace ze5api
