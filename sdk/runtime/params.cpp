/*
 * Flattens parameter values into key and text pairs, stores them in header or query maps, and
 * picks the media types a request names. The templates in params.h build the pairs and hand a Json
 * value, or a model's map, to JsonPairs, which recurses until only scalars remain. The AddPairs
 * overload for the target map then merges the pairs. TextOf instead folds a whole value into one
 * text, as parameterValueToString needs. No state is kept between calls.
 */
#include "sdk/runtime/params.h"

#include <ctime>

#include "common/text.h"

namespace ze5api {

namespace {

bool EqualFoldJSON(std::string_view s) { return ze5::EqualFold(s, "application/json"); }

}  // namespace

// An empty list gives the empty text, which OperationCall::Run takes as "set no header". JSON wins
// wherever it stands in the list; otherwise the first entry is used.
std::string selectHeaderContentType(const std::vector<std::string>& contentTypes) {
  if (contentTypes.empty()) return "";
  for (const auto& t : contentTypes) {
    if (EqualFoldJSON(t)) return "application/json";
  }
  return contentTypes.front();
}

std::string selectHeaderAccept(const std::vector<std::string>& accepts) {
  if (accepts.empty()) return "";
  for (const auto& t : accepts) {
    if (EqualFoldJSON(t)) return "application/json";
  }
  std::string out;
  for (std::size_t i = 0; i < accepts.size(); ++i) {
    if (i) out += ',';
    out += accepts[i];
  }
  return out;
}

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor, unlike a truncating cast, rounds towards the past, so the remainder is never negative:
  // 0.25 s before 1970 gives second -1 and 750000000 ns.
  const auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos > 0) {
    std::string frac = std::to_string(nanos);
    // Leading zeros restore the place value before trailing ones are dropped: 5000000 ns becomes
    // "005000000", then ".005".
    frac.insert(0, 9 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

namespace detail {

void JsonPairs(Pairs& out, const std::string& key, const Json& v, std::string_view style) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out.emplace_back(key, "null");
      break;
    case Json::value_t::boolean:
      out.emplace_back(key, v.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::number_integer:
      out.emplace_back(key, std::to_string(v.get<std::int64_t>()));
      break;
    case Json::value_t::number_unsigned:
      out.emplace_back(key, std::to_string(v.get<std::uint64_t>()));
      break;
    case Json::value_t::number_float:
      out.emplace_back(key, QueryFloatText(v.get<double>()));
      break;
    case Json::value_t::string:
      out.emplace_back(key, v.get<std::string>());
      break;
    case Json::value_t::object:
      // Nesting grows the key: key "f" with {"a":{"b":1}} gives "f[a][b]" = "1". An empty object
      // adds no pair.
      for (const auto& [k, e] : v.items()) JsonPairs(out, key + "[" + k + "]", e, style);
      break;
    case Json::value_t::array:
      for (std::size_t i = 0; i < v.size(); ++i) {
        // Outside "deepObject" the elements share one key, so a query map collects them all while
        // a header map keeps the last.
        JsonPairs(out, style == "deepObject" ? key + "[" + std::to_string(i) + "]" : key, v[i], style);
      }
      break;
    case Json::value_t::binary:
      out.emplace_back(key, "binary value");
      break;
  }
}

void AddPairs(HeaderMap& headers, const Pairs& pairs, std::string_view) {
  for (const auto& [k, v] : pairs) headers[k] = v;
}

void AddPairs(QueryValues& query, const Pairs& pairs, std::string_view collectionType) {
  for (const auto& [k, v] : pairs) {
    auto& values = query[k];
    // With "csv", adding "a", "b" and "c" leaves the single value "a,b,c". An empty first value is
    // not joined to; the new text is appended after it.
    if (collectionType == "csv" && !values.empty() && !values.front().empty()) {
      values = {values.front() + "," + v};
    } else {
      values.push_back(v);
    }
  }
}

}  // namespace detail

// Containers are written recursively with spaces between entries: {"a":[1,2],"b":null} gives
// "map[a:[1 2] b:<nil>]".
std::string TextOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "<nil>";
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return TextOf(v.get<double>());
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ' ';
        out += TextOf(v[i]);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + TextOf(e);
      }
      return out + "]";
    }
    default: return "";
  }
}

}  // namespace ze5api
