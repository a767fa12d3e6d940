/*
 * Checks configuration values and reports those it refuses. The factories at the end wrap the
 * validator classes in shared constant objects, whose Validate appends an error at req.path for a
 * refused value and otherwise returns silently. The checks of a single value first make sure that
 * it is known and of the kind they read, so another kind passes. The conflict checks reach other
 * attributes, by FindAt from the configuration's root or by name in the enclosing object, and the
 * rule checks leave the verdict to a caller's function.
 */
#include "framework/validator.h"

#include <arpa/inet.h>

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "common/text.h"

namespace tf {

// Follows the path step by step and answers a pointer into root, good only as long as root is. An
// empty path answers root itself. An unknown value on the way ends the walk with nullptr, but one
// at the end of the path is returned, so callers still have to test IsKnown.
const Value* FindAt(const Value& root, const Path& path) {
  const Value* v = &root;
  for (const PathStep& s : path.Steps()) {
    if (!v->IsKnown()) return nullptr;
    const Value* next = nullptr;
    switch (s.kind) {
      case PathStep::Kind::Attribute: next = v->Attribute(s.name); break;
      case PathStep::Kind::ElementKeyString: next = v->MapEntry(s.name); break;
      case PathStep::Kind::ElementKeyInt:
        if (v->type().kind() == Kind::List && s.index >= 0 && static_cast<std::size_t>(s.index) < v->Length())
          next = &v->Elements()[static_cast<std::size_t>(s.index)];
        break;
    }
    if (next == nullptr) return nullptr;
    v = next;
  }
  return v;
}

Value ValueAt(const Value& root, const Path& path) {
  const Value* v = FindAt(root, path);
  return v ? *v : Value();
}

namespace {

std::string QuoteList(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + ze5::Quote(items[i]);
  return out;
}

class OneOfValidator final : public Validator {
 public:
  explicit OneOfValidator(std::vector<std::string> allowed) : allowed_(std::move(allowed)) {}
  std::string Description() const override { return "value must be one of: " + QuoteList(allowed_); }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    if (!req.value.IsKnown() || req.value.type().kind() != Kind::String) return;
    if (std::find(allowed_.begin(), allowed_.end(), req.value.AsString()) != allowed_.end()) return;
    diags.AddAttributeError(req.path, "Invalid Attribute Value Match",
                            "Attribute " + req.path.String() + " value must be one of: " + QuoteList(allowed_) +
                                ", got: " + ze5::QuoteBounded(req.value.AsString()));
  }

 private:
  std::vector<std::string> allowed_;
};

class NotEmptyValidator final : public Validator {
 public:
  std::string Description() const override { return "string length must be at least 1"; }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    // Only a known, empty string gets past this line, so the message can state the length as a
    // fixed 0. The kind is tested before AsString is called.
    if (!req.value.IsKnown() || req.value.type().kind() != Kind::String || !req.value.AsString().empty()) return;
    diags.AddAttributeError(req.path, "Invalid Attribute Value Length",
                            "Attribute " + req.path.String() + " string length must be at least 1, got: 0");
  }
};

class AtLeastValidator final : public Validator {
 public:
  explicit AtLeastValidator(std::int64_t min) : min_(min) {}
  std::string Description() const override { return "value must be at least " + std::to_string(min_); }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    // The bound itself passes: with a minimum of 1, 1 is accepted and 0 refused.
    if (!req.value.IsKnown() || req.value.type().kind() != Kind::Number || req.value.AsNumber() >= min_) return;
    diags.AddAttributeError(req.path, "Invalid Attribute Value",
                            "Attribute " + req.path.String() + " value must be at least " + std::to_string(min_) +
                                ", got: " + std::to_string(req.value.AsNumber()));
  }

 private:
  std::int64_t min_;
};

class AtMostValidator final : public Validator {
 public:
  explicit AtMostValidator(std::int64_t max) : max_(max) {}
  std::string Description() const override { return "value must be at most " + std::to_string(max_); }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    if (!req.value.IsKnown() || req.value.type().kind() != Kind::Number || req.value.AsNumber() <= max_) return;
    diags.AddAttributeError(req.path, "Invalid Attribute Value",
                            "Attribute " + req.path.String() + " " + Description() + ", got: " +
                                std::to_string(req.value.AsNumber()));
  }

 private:
  std::int64_t max_;
};

class BetweenValidator final : public Validator {
 public:
  BetweenValidator(std::int64_t min, std::int64_t max) : min_(min), max_(max) {}
  std::string Description() const override {
    return "value must be between " + std::to_string(min_) + " and " + std::to_string(max_);
  }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    if (!req.value.IsKnown() || req.value.type().kind() != Kind::Number) return;
    const std::int64_t n = req.value.AsNumber();
    // Both ends belong to the range, and a min above max would refuse every number.
    if (n >= min_ && n <= max_) return;
    diags.AddAttributeError(req.path, "Invalid Attribute Value",
                            "Attribute " + req.path.String() + " " + Description() + ", got: " + std::to_string(n));
  }

 private:
  std::int64_t min_, max_;
};

// Characters, not bytes: the platform counts a name's letters.
std::int64_t Utf8Length(const std::string& s) {
  std::int64_t n = 0;
  // A UTF-8 continuation byte has the form 10xxxxxx, so masking it with 0xC0 gives 0x80; counting
  // the other bytes counts code points. In "é", bytes C3 A9, C3 gives C0 and counts, A9 gives 80
  // and does not, so the length is 1. A letter followed by a separate combining mark counts as 2.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

class LengthBetweenValidator final : public Validator {
 public:
  LengthBetweenValidator(std::int64_t min, std::int64_t max) : min_(min), max_(max) {}
  std::string Description() const override {
    return "string length must be between " + std::to_string(min_) + " and " + std::to_string(max_);
  }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    if (!req.value.IsKnown() || req.value.type().kind() != Kind::String) return;
    const std::int64_t n = Utf8Length(req.value.AsString());
    if (n >= min_ && n <= max_) return;
    diags.AddAttributeError(req.path, "Invalid Attribute Value Length",
                            "Attribute " + req.path.String() + " " + Description() + ", got: " + std::to_string(n));
  }

 private:
  std::int64_t min_, max_;
};

// The patterns' \s and \S mean what they mean in ECMAScript, where white space includes the
// vertical tab; RE2's \s leaves it out, its [[:space:]] does not.
std::string WithPosixSpace(const std::string& pattern) {
  std::string out;
  // Tells whether the scan stands inside a bracket expression, where the class name takes no
  // second pair of brackets: \s alone becomes [[:space:]], but [\s,] becomes [[:space:],].
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // An escape is taken as a pair, so \[ and \] do not open or close a class, and in \\s the
    // second backslash is used up and the s stays a plain letter. A backslash at the very end has
    // no partner and is copied as it is; RE2 then refuses the pattern.
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      if (e == 's') out += in_class ? "[:space:]" : "[[:space:]]";
      else if (e == 'S' && !in_class) out += "[^[:space:]]";
      else if (e == 'S') throw std::invalid_argument("pattern " + pattern + ": \\S inside a character class");
      else out += {c, e};
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      // A ']' right after "[" or "[^" is a member, not the end.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

// One byte is one character here, so dots and repeat counts in a pattern count bytes: "é" takes
// two dots, while LengthBetween counts it once.
RE2::Options MatchOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);  // byte by byte: any value is matched, none is "invalid UTF-8"
  o.set_log_errors(false);
  return o;
}

class MatchesValidator final : public Validator {
 public:
  MatchesValidator(const std::string& pattern, std::string message)
      : pattern_(WithPosixSpace(pattern), MatchOptions()), message_(std::move(message)) {
    // RE2 does not throw on a bad pattern but leaves the object unusable, so it is tested here,
    // once, for every later Validate. The message quotes the pattern as the caller wrote it, not
    // as rewritten.
    if (!pattern_.ok()) throw std::invalid_argument("pattern " + pattern + " does not compile: " + pattern_.error());
  }
  std::string Description() const override { return message_; }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    if (!req.value.IsKnown() || req.value.type().kind() != Kind::String) return;
    // FullMatch anchors the pattern at both ends without ^ or $: [a-z]+ refuses "ab1".
    if (RE2::FullMatch(req.value.AsString(), pattern_)) return;
    diags.AddAttributeError(req.path, "Invalid Attribute Value Match",
                            "Attribute " + req.path.String() + " " + message_ + ", got: " +
                                ze5::QuoteBounded(req.value.AsString()));
  }

 private:
  RE2 pattern_;
  std::string message_;
};

// inet_pton's rules: dotted quads without leading zeros, or the RFC 4291 text forms.
bool IsAddress(const std::string& s, int family) {
  unsigned char buf[16];
  // inet_pton stops at the first NUL, which would pass "1.2.3.4\0junk".
  return s.find('\0') == std::string::npos && inet_pton(family, s.c_str(), buf) == 1;
}

// The parts of an address range in CIDR form: the family, the address bytes and the prefix
// length; none when `s` is not one.
struct Range {
  int family;
  // In network order, most significant byte first. An IPv4 address fills the first four, and
  // ParseCIDR leaves the rest zero.
  unsigned char bytes[16];
  int bits;
};
std::optional<Range> ParseCIDR(const std::string& s) {
  const std::size_t slash = s.find('/');
  if (slash == std::string::npos || s.find('\0') != std::string::npos) return std::nullopt;
  const std::string addr = s.substr(0, slash), bits = s.substr(slash + 1);
  // Digits only, so signs, blanks and a second slash are refused, and at most three of them, so
  // stoi can neither overflow nor throw. Leading zeros are allowed: /08 is read as 8.
  if (bits.empty() || bits.size() > 3 || !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  Range r{};
  r.bits = std::stoi(bits);
  for (const int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, addr.c_str(), r.bytes) != 1) continue;
    r.family = family;
    return r.bits <= (family == AF_INET ? 32 : 128) ? std::optional<Range>(r) : std::nullopt;
  }
  return std::nullopt;
}

bool IsCIDR(const std::string& s, bool ipv4_only) {
  const auto r = ParseCIDR(s);
  return r && (!ipv4_only || r->family == AF_INET);
}

class AddressValidator final : public Validator {
 public:
  enum class Form { Address, CIDR, IPv4CIDR, AddressOrCIDR };
  explicit AddressValidator(Form form) : form_(form) {}
  std::string Description() const override {
    switch (form_) {
      case Form::Address: return "must be an IPv4 or IPv6 address";
      case Form::CIDR: return "must be an address range in CIDR form (address/prefix length)";
      case Form::IPv4CIDR: return "must be an IPv4 address range in CIDR form (address/prefix length)";
      case Form::AddressOrCIDR: return "must be an IP address or an address range in CIDR form (address/prefix length)";
    }
    return "";
  }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    if (!req.value.IsKnown() || req.value.type().kind() != Kind::String) return;
    const std::string& s = req.value.AsString();
    if (s.empty()) return;
    const bool address = IsAddress(s, AF_INET) || IsAddress(s, AF_INET6);
    // The last branch serves both CIDR forms and passes on whether only IPv4 will do. A range
    // never counts as an address, since inet_pton refuses the slash.
    const bool ok = form_ == Form::Address         ? address
                    : form_ == Form::AddressOrCIDR ? address || IsCIDR(s, false)
                                                   : IsCIDR(s, form_ == Form::IPv4CIDR);
    if (ok) return;
    diags.AddAttributeError(req.path, "Invalid Attribute Value Match",
                            "Attribute " + req.path.String() + " " + Description() + ", got: " + ze5::QuoteBounded(s));
  }

 private:
  Form form_;
};

class NoHostBitsValidator final : public Validator {
 public:
  std::string Description() const override { return "must name a network: no bit set beyond the prefix length"; }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    if (!req.value.IsKnown() || req.value.type().kind() != Kind::String) return;
    auto r = ParseCIDR(req.value.AsString());
    if (!r) return;
    bool host_bits = false;
    const int total = r->family == AF_INET ? 32 : 128;
    for (int bit = r->bits; bit < total; ++bit) {
      unsigned char& byte = r->bytes[bit / 8];
      const auto mask = static_cast<unsigned char>(0x80u >> (bit % 8));
      host_bits = host_bits || (byte & mask) != 0;
      byte = static_cast<unsigned char>(byte & ~mask);
    }
    if (!host_bits) return;
    char text[INET6_ADDRSTRLEN] = {};
    // The network is written in inet_ntop's short form: 2001:db8::1/64 gives 2001:db8::/64. The
    // buffer fits either family.
    inet_ntop(r->family, r->bytes, text, sizeof text);
    const std::string network = std::string(text) + "/" + std::to_string(r->bits);
    diags.AddAttributeError(req.path, "Invalid Attribute Value Match",
                            "Attribute " + req.path.String() + " must name a network, with no bit set beyond the "
                            "prefix length (the network of this range is " + ze5::Quote(network) + "), got: " +
                                ze5::Quote(req.value.AsString()));
  }
};

class ObjectRuleValidator final : public Validator {
 public:
  ObjectRuleValidator(std::string summary, std::function<std::string(const Value&)> rule)
      : summary_(std::move(summary)), rule_(std::move(rule)) {}
  std::string Description() const override { return summary_; }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    // The rule is spared an unknown or null object, but not unknown attributes within a known one.
    // The attribute's own value is not looked at, so the rule runs even when it is unset.
    if (!req.object.IsKnown() || req.object.IsNull()) return;
    if (std::string refusal = rule_(req.object); !refusal.empty())
      diags.AddAttributeError(req.path, summary_, std::move(refusal));
  }

 private:
  std::string summary_;
  std::function<std::string(const Value&)> rule_;
};

class ConflictsWithValidator final : public Validator {
 public:
  explicit ConflictsWithValidator(std::vector<Path> others) : others_(std::move(others)) {}
  std::string Description() const override {
    std::vector<std::string> names;
    for (const Path& p : others_) names.push_back(p.String());
    return "conflicts with: " + QuoteList(names);
  }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    // Only two values known to be set conflict; an unknown one may still turn out null.
    if (!req.value.IsKnown()) return;
    for (const Path& other : others_) {
      // Lets one list of mutually exclusive paths be declared on each of its attributes; without
      // the skip, each would conflict with itself.
      if (other == req.path) continue;
      const Value* o = FindAt(req.config, other);
      // An empty string counts as set here, unlike in ConflictsWithSibling. Each conflicting path
      // gets an error of its own.
      if (o == nullptr || !o->IsKnown()) continue;
      diags.AddAttributeError(req.path, "Invalid Attribute Combination",
                              "Attribute \"" + other.String() + "\" cannot be specified when \"" +
                                  req.path.String() + "\" is specified");
    }
  }

 private:
  std::vector<Path> others_;
};

class ConfigRuleValidator final : public Validator {
 public:
  ConfigRuleValidator(std::string summary, std::function<std::string(const Value&)> rule)
      : summary_(std::move(summary)), rule_(std::move(rule)) {}
  std::string Description() const override { return summary_; }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    // The configuration is handed over as it is, without the test for unknown or null that
    // ObjectRuleValidator makes, so the rule has to cope with both.
    if (std::string refusal = rule_(req.config); !refusal.empty())
      diags.AddAttributeError(req.path, summary_, std::move(refusal));
  }

 private:
  std::string summary_;
  std::function<std::string(const Value&)> rule_;
};

// Takes a pointer so that the result of an attribute lookup can be passed straight in, nullptr
// counting as not set. The exception for empty text is for strings only: a 0 or a false is set.
// AsString comes last, after the tests that make sure there is a string to read.
bool IsSetText(const Value* v) {
  return v != nullptr && v->IsKnown() && !v->IsNull() && !(v->type().kind() == Kind::String && v->AsString().empty());
}

class ConflictsWithSiblingValidator final : public Validator {
 public:
  explicit ConflictsWithSiblingValidator(std::vector<std::string> names) : names_(std::move(names)) {}
  std::string Description() const override { return "conflicts with: " + QuoteList(names_); }
  void Validate(const ValidateRequest& req, Diagnostics& diags) const override {
    if (!IsSetText(&req.value) || !req.object.IsKnown() || req.object.IsNull()) return;
    // The attribute's own name is not skipped as in ConflictsWithValidator, so names must leave it
    // out, or a set attribute would conflict with itself.
    for (const std::string& name : names_) {
      if (!IsSetText(req.object.Attribute(name))) continue;
      // Going up to the parent and down to the sibling keeps the error on the same element of a
      // nested block.
      diags.AddAttributeError(req.path, "Invalid Attribute Combination",
                              "Attribute \"" + req.path.Parent().AtName(name).String() + "\" cannot be specified when \"" +
                                  req.path.String() + "\" is specified");
    }
  }

 private:
  std::vector<std::string> names_;
};

}  // namespace

std::shared_ptr<const Validator> ConflictsWithSibling(std::vector<std::string> names) {
  return std::make_shared<const ConflictsWithSiblingValidator>(std::move(names));
}

std::shared_ptr<const Validator> OneOf(std::vector<std::string> allowed) {
  return std::make_shared<const OneOfValidator>(std::move(allowed));
}

std::shared_ptr<const Validator> NotEmpty() { return std::make_shared<const NotEmptyValidator>(); }

std::shared_ptr<const Validator> AtLeast(std::int64_t min) { return std::make_shared<const AtLeastValidator>(min); }

std::shared_ptr<const Validator> AtMost(std::int64_t max) { return std::make_shared<const AtMostValidator>(max); }

std::shared_ptr<const Validator> Between(std::int64_t min, std::int64_t max) {
  return std::make_shared<const BetweenValidator>(min, max);
}

std::shared_ptr<const Validator> LengthBetween(std::int64_t min, std::int64_t max) {
  return std::make_shared<const LengthBetweenValidator>(min, max);
}

// The pattern is compiled during this call, so a bad one throws here and not at the first
// validation.
std::shared_ptr<const Validator> Matches(const std::string& pattern, std::string message) {
  return std::make_shared<const MatchesValidator>(pattern, std::move(message));
}

// The validator keeps the rule as long as it lives, so whatever the rule captures by reference
// must last as long.
std::shared_ptr<const Validator> ConfigRule(std::string summary, std::function<std::string(const Value& config)> rule) {
  return std::make_shared<const ConfigRuleValidator>(std::move(summary), std::move(rule));
}

std::shared_ptr<const Validator> IPAddress() {
  return std::make_shared<const AddressValidator>(AddressValidator::Form::Address);
}

std::shared_ptr<const Validator> CIDR(bool ipv4_only) {
  return std::make_shared<const AddressValidator>(ipv4_only ? AddressValidator::Form::IPv4CIDR
                                                            : AddressValidator::Form::CIDR);
}

std::shared_ptr<const Validator> AddressOrCIDR() {
  return std::make_shared<const AddressValidator>(AddressValidator::Form::AddressOrCIDR);
}

std::shared_ptr<const Validator> NoHostBits() { return std::make_shared<const NoHostBitsValidator>(); }

std::shared_ptr<const Validator> ObjectRule(std::string summary, std::function<std::string(const Value& object)> rule) {
  return std::make_shared<const ObjectRuleValidator>(std::move(summary), std::move(rule));
}

std::shared_ptr<const Validator> ConflictsWith(std::vector<Path> others) {
  return std::make_shared<const ConflictsWithValidator>(std::move(others));
}

}  // namespace tf
