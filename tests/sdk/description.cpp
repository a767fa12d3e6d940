/*
 * Loads the API description once and derives from it what the SDK should send and encode, without
 * using the SDK's own code. Description() merges the main file with the group files, and Model()
 * looks up one entry in the result. Sample() and Scalar() call each other to build a value for
 * each field of a model, nested models included. The escape functions give the expected text of
 * paths, queries and JSON bodies, which tests compare with what the SDK produces.
 */
#include "description.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sdktest {

namespace {
// Throws on a file that cannot be opened, and json::parse throws on malformed text, so a broken
// description cannot pass for an empty one.
json ReadJSON(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return json::parse(in);
}
}  // namespace

// The description file with the operation rows of groups/*.json beside it appended in file-name
// order, as the generator reads them.
const json& Description() {
  // Built on the first call and kept until the program ends, so references handed out by
  // Description() and Model() stay valid. If loading throws, the next call tries again.
  static const json d = [] {
    json desc = ReadJSON(ZE5API_DESCRIPTION);
    const auto dir = std::filesystem::path(ZE5API_DESCRIPTION).parent_path() / "groups";
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(dir)) {
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() == ".json") files.push_back(e.path());
      }
    }
    // Directory iteration has no defined order; sorting the paths makes the row order the same on
    // every machine.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      const json group = ReadJSON(f);
      // `group` is const, so indexing cannot add a missing key: each group file must have
      // "operations".
      for (const auto& op : group["operations"]) desc["operations"].push_back(op);
    }
    return desc;
  }();
  return d;
}

const json& Model(const std::string& name) {
  for (const auto& m : Description()["models"]) {
    if (m["name"] == name) return m;
  }
  throw std::runtime_error("no model " + name);
}

namespace {
// Bytes are taken as unsigned, so 0xC3 gives the hex digits C and 3 and not a negative index.
// `keep` is tested before the space rule.
std::string Escape(const std::string& s, const std::string& keep, bool plus) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || keep.find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Strings carry "<", ">" and "&" to show escaping. A list type loses its 5 leading characters and
// the closing one: "list<string>" has length 12, so substr(5, 6) is "string". Any other name is
// taken as a model, so a model that contained itself would recurse without end.
json Scalar(const std::string& type, const std::string& key) {
  if (type == "string") return "<" + key + " & more>";
  if (type == "int32") return 7;
  if (type == "float32") return 0.1;
  if (type == "bool") return false;
  if (type == "any") return json{{"a", json::array({1, "x"})}};
  if (type == "map") return json{{"k", "v"}, {"n", 2}};
  if (type == "LocationInner") return "body";
  if (type.rfind("list<", 0) == 0) {
    const std::string inner = type.substr(5, type.size() - 6);
    if (inner == "LocationInner") return json::array({"body", 3});
    return json::array({Scalar(inner, key)});
  }
  return Sample(type);
}
}  // namespace

// A slash is escaped, so a value cannot add a path segment: "a/b c" becomes "a%2Fb%20c". In a
// query, "a+b c" becomes "a%2Bb+c".
std::string SegmentEscape(const std::string& s) { return Escape(s, "-_.~$&+:=@", false); }
std::string QueryComponent(const std::string& s) { return Escape(s, "-_.~", true); }

// Works on the finished text, which is enough because these three characters occur in JSON only
// inside strings.
std::string HtmlSafe(const std::string& dumped) {
  std::string out;
  for (char c : dumped) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

// The json object sorts its keys, so a dump of the sample is also the key order expected of the
// SDK.
json Sample(const std::string& model) {
  json out = json::object();
  for (const auto& f : Model(model)["fields"]) {
    out[f["key"].get<std::string>()] = Scalar(f["type"], f["key"]);
  }
  return out;
}

}  // namespace sdktest
