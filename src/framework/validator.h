// Attribute validators, run by the Validate*Config calls on the configuration. An unknown value
// is never refused: it may still turn out valid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/path.h"
#include "framework/value.h"

namespace tf {

// Views into the configuration being validated, which outlives the call: a request is made for
// every validator of every element, so it copies nothing.
struct ValidateRequest {
  const Path& path;
  const Value& value;    // the attribute's configuration value
  const Value& config;   // the whole configuration, for validators that look at other attributes
  const Value& object;   // the object that holds the attribute: the configuration, or one nested block's element
};

class Validator {
 public:
  virtual ~Validator() = default;
  virtual std::string Description() const = 0;
  virtual void Validate(const ValidateRequest& req, Diagnostics& diags) const = 0;
};

// A string attribute's value must be one of `allowed`.
std::shared_ptr<const Validator> OneOf(std::vector<std::string> allowed);

// A string attribute's value must not be "": for settings where the platform would take an empty
// text as "not given" and store a default in its place.
std::shared_ptr<const Validator> NotEmpty();

// A number attribute's value must be at least `min`.
std::shared_ptr<const Validator> AtLeast(std::int64_t min);

// A number attribute's value must be at most `max`.
std::shared_ptr<const Validator> AtMost(std::int64_t max);

// A number attribute's value must lie in [min, max].
std::shared_ptr<const Validator> Between(std::int64_t min, std::int64_t max);

// A string attribute's length, in characters, must lie in [min, max].
std::shared_ptr<const Validator> LengthBetween(std::int64_t min, std::int64_t max);

// A string attribute's whole value must match the regular expression `pattern`; `message` says
// what that means to a user ("must be a lower-case DNS label"). The pattern is matched byte by
// byte in time linear in the value and in constant stack (RE2's syntax, in which `\s` is
// [\t\n\v\f\r ] and `\S` its complement, as in ECMAScript); one that does not compile throws
// std::invalid_argument when the schema is built.
std::shared_ptr<const Validator> Matches(const std::string& pattern, std::string message);

// A string attribute's value must be an IP address (IPv4 or IPv6). "" passes: whether a setting
// may be empty is NotEmpty's to say.
std::shared_ptr<const Validator> IPAddress();

// A string attribute's value must be an address range in CIDR form: an address, "/", and a prefix
// length of at most its family's bits (32 or 128); with `ipv4_only`, an IPv4 range. "" passes, as
// for IPAddress.
std::shared_ptr<const Validator> CIDR(bool ipv4_only = false);

// A string attribute's value must be an IP address or an address range in CIDR form. "" passes.
std::shared_ptr<const Validator> AddressOrCIDR();

// A string attribute's value, when it is an address range in CIDR form, must name a network:
// no bit beyond the prefix length set ("10.0.2.5/24" is refused, naming "10.0.2.0/24"). Any
// other text passes: whether it is a range at all is CIDR's to say.
std::shared_ptr<const Validator> NoHostBits();

// The attribute may not be set together with any of the attributes at `others` (paths from the
// configuration's root).
std::shared_ptr<const Validator> ConflictsWith(std::vector<Path> others);

// A rule over the whole configuration, declared on the attribute that its error names: `rule`
// answers the refusal, or "" when the configuration is acceptable; a refusal is one error
// `summary` with the refusal as detail. The rule must let pass what it cannot judge yet (an
// unknown value).
std::shared_ptr<const Validator> ConfigRule(std::string summary, std::function<std::string(const Value& config)> rule);

// A rule over the object that holds the attribute (the configuration, or one nested block's
// element), declared on the attribute that its error names: `rule` answers the refusal, or ""
// when the object is acceptable. It must let pass what it cannot judge yet (an unknown value).
std::shared_ptr<const Validator> ObjectRule(std::string summary, std::function<std::string(const Value& object)> rule);

// The attribute may not be set together with any of the attributes `names` of the same object,
// which for a nested block is the one element that holds both. "Set" is known, not null and not
// "": for settings where the platform takes an empty text as not given.
std::shared_ptr<const Validator> ConflictsWithSibling(std::vector<std::string> names);

// The value at `path` in `root`, or null when the path leads nowhere.
Value ValueAt(const Value& root, const Path& path);
// The same without a copy: nullptr when the path leads nowhere.
const Value* FindAt(const Value& root, const Path& path);

}  // namespace tf
