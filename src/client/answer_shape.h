// What an operation relies on in the object its answer carries, declared once per operation:
// the object must be there, its identity must be the one asked for, and the fields its callers
// act on (an id or name, a size, a status) must be present with their kind. Without this check a
// well-formed answer of the wrong shape (an empty object, another object, a renamed field)
// decodes into a record of zeros and empty texts, which a plan then acts on, or into another
// object's identity, which a later delete acts on. Keys nobody relies on stay free to be absent.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/json.h"
#include "common/text.h"

namespace ze5::client {

enum class Kind { Text, Number, Bool, List, Object };

// A field the callers act on: its key, or a dotted path into nested objects ("workers.desired").
struct Need {
  std::string_view path;
  Kind kind;
};

// Two spellings of one identity (a DNS name with or without its trailing dot); exact when absent.
using SameIdentity = bool (*)(std::string_view asked, std::string_view answered);

struct Shape {
  std::string_view what;      // the object in words, as errors name it ("volume")
  std::string_view identity;  // the key of its identity ("id", "name"); empty: not compared
  std::span<const Need> needs;
  SameIdentity same = nullptr;
};

// Empty when `obj` (the object itself, after any envelope) has the shape; otherwise the fault,
// naming the object (by `asked` when given) and the field. `asked` is the identity the request
// named; when empty (a create), the identity is only required to be there.
std::string ShapeFault(const Json& obj, const Shape& shape, std::string_view asked);

// Decodes the object under `envelope` (the whole answer when null) into `out`, after checking it
// against `shape`: an answer without the object, with another object's identity or without a
// needed field fails, and `out` stays as it was.
template <class T>
Decoder IntoShaped(const char* envelope, T& out, const Shape& shape, std::string asked) {
  return [envelope, &out, &shape, asked = std::move(asked)](std::string_view body) -> Status {
    try {
      const Json j = BlankText(body) ? Json::object() : Json::parse(body);
      RequireObject(j, envelope ? envelope : std::string(shape.what).c_str());
      const Json* obj = &j;
      if (envelope) {
        auto it = j.find(envelope);
        if (it == j.end() || it->is_null()) {
          return Fail("the answer for " + std::string(shape.what) +
                      (asked.empty() ? std::string() : " " + QuoteBounded(asked)) + " holds no " + Quote(envelope) +
                      " object");
        }
        obj = &*it;
      }
      if (std::string fault = ShapeFault(*obj, shape, asked); !fault.empty()) return Fail(std::move(fault));
      T v{};
      obj->get_to(v);
      out = std::move(v);
      return {};
    } catch (const nlohmann::json::exception& e) {
      return Fail(DecodeErrorText(e));
    }
  };
}

// The object of `list` whose identity (compared exactly) is `asked`, decoded after the shape
// check; none when the list holds no such object. For the objects the platform shows only in a
// list, where the one asked for is picked by its identity.
template <class T>
Result<std::optional<T>> PickShaped(const std::vector<Json>& list, const Shape& shape, std::string_view asked) {
  const std::string key(shape.identity);
  for (const Json& obj : list) {
    if (!obj.is_object()) continue;
    auto id = obj.find(key);
    if (id == obj.end() || !id->is_string() || id->get_ref<const std::string&>() != asked) continue;
    if (std::string fault = ShapeFault(obj, shape, asked); !fault.empty()) return Fail(std::move(fault));
    try {
      T v{};
      obj.get_to(v);
      return std::optional<T>(std::move(v));
    } catch (const nlohmann::json::exception& e) {
      return Fail(DecodeErrorText(e));
    }
  }
  return std::optional<T>();
}

}  // namespace ze5::client
