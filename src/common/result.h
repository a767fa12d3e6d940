// Failures as values. An Err is an error text with an optional typed payload and an optional
// cause, so a caller can wrap ("token mint against %s: %w") and still find a typed error
// (the platform's status error, a context error) anywhere in the chain.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace ze5 {

class Err {
 public:
  Err() = default;
  explicit Err(std::string text) : node_(std::make_shared<Node>(Node{std::move(text), {}, nullptr})) {}

  // An error that carries a typed value (found again with As<T>()).
  template <class T>
  static Err With(std::string text, T payload) {
    Err e;
    e.node_ = std::make_shared<Node>(Node{std::move(text), std::any(std::move(payload)), nullptr});
    return e;
  }

  // "%w"-style wrapping: the text is already formatted (and normally contains cause.text()),
  // the cause stays reachable for As<T>() and Is().
  static Err Wrap(std::string text, const Err& cause) {
    Err e;
    e.node_ = std::make_shared<Node>(Node{std::move(text), {}, cause.node_});
    return e;
  }

  // Whether this holds an error at all (a default Err is "no error").
  explicit operator bool() const { return node_ != nullptr; }

  const std::string& text() const {
    static const std::string empty;
    return node_ ? node_->text : empty;
  }

  // The first payload of type T in the chain, or nullptr.
  template <class T>
  const T* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (const T* p = std::any_cast<T>(&n->payload)) return p;
    }
    return nullptr;
  }

  // Whether `target` (by identity) is this error or one of its causes.
  bool Is(const Err& target) const {
    if (!target.node_) return !node_;
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (n == target.node_.get()) return true;
    }
    return false;
  }

  const Err Cause() const {
    Err e;
    if (node_) e.node_ = node_->cause;
    return e;
  }

 private:
  struct Node {
    std::string text;
    std::any payload;
    std::shared_ptr<const Node> cause;
  };
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Err>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Err>;

inline std::unexpected<Err> Fail(std::string text) { return std::unexpected(Err(std::move(text))); }
inline std::unexpected<Err> Fail(Err e) { return std::unexpected(std::move(e)); }

}  // namespace ze5
