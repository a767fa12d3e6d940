// prepareRequest and its helpers: body encoding, forms, URL and query assembly, headers.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <pugixml.hpp>

#include "common/text.h"
#include "sdk/runtime/client.h"
#include "sdk/runtime/url.h"

namespace ze5api {

namespace {

// Looks for the subtype directly after "application/" or "text/", or as a "+" suffix later on. The
// first is a prefix test, so parameters may follow, as in "application/json; charset=utf-8".
bool MatchesMediaType(std::string_view contentType, std::string_view subtype) {
  const std::string s = ze5::ToLower(contentType);
  for (std::string_view prefix : {std::string_view("application/"), std::string_view("text/")}) {
    for (std::size_t p = s.find(prefix); p != std::string::npos; p = s.find(prefix, p + 1)) {
      const std::size_t q = p + prefix.size();
      if (s.compare(q, subtype.size(), subtype) == 0) return true;
      // "[^;]+\+<subtype>": a suffix after at least one character, before any ";".
      const std::size_t end = std::min(s.find(';', q), s.size());
      const std::string suffix = "+" + std::string(subtype);
      // The search starts one character past the slash, so the suffix needs something before it:
      // "application/problem+json" matches "json", "application/+json" does not. A hit beyond the
      // first ";" belongs to a parameter and is ignored.
      for (std::size_t r = s.find(suffix, q + 1); r != std::string::npos && r < end; r = s.find(suffix, r + 1)) {
        if (r > q) return true;
      }
    }
  }
  return false;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The map compares keys by exact case, so "Content-Type" must be stored in that spelling to be
// found. A missing header and an empty one look the same to the caller.
std::string HeaderValue(const HeaderMap& h, std::string_view name) {
  auto it = h.find(std::string(name));
  return it == h.end() ? std::string() : it->second;
}

// Accepts an HTTP token: printable ASCII without separators. The range test must come before
// strchr, which would also match a zero byte through the list's terminator.
bool ValidMethod(std::string_view m) {
  if (m.empty()) return false;
  for (char ch : m) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::strchr("()<>@,;:\\\"/[]?={}", ch) != nullptr) return false;
  }
  return true;
}

// Escapes backslash and quote so that a name cannot end the quoted header value early: a"b is
// written as a\"b.
std::string QuoteField(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A multipart/form-data body under construction.
class MultipartWriter {
 public:
  // Thirty random bytes become 60 hex digits, below the 70 characters that multipart allows for a
  // boundary. The text is fixed here because both the delimiters and ContentType use it.
  MultipartWriter() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device rd;
    for (int i = 0; i < 30; ++i) {
      const auto b = static_cast<unsigned>(rd() & 0xFF);
      boundary_ += kHex[b >> 4];
      boundary_ += kHex[b & 0xF];
    }
  }
  void Field(std::string_view name, std::string_view value) {
    Begin("Content-Disposition: form-data; name=\"" + QuoteField(name) + "\"\r\n");
    body_ += value;
  }
  void File(std::string_view field, std::string_view filename, std::string_view content) {
    Begin("Content-Disposition: form-data; name=\"" + QuoteField(field) + "\"; filename=\"" + QuoteField(filename) +
          "\"\r\nContent-Type: application/octet-stream\r\n");
    body_ += content;
  }
  // Writes the closing delimiter and moves the text out, so it must be the last call on the writer
  // and be made once. With no parts, the result is just the closing delimiter.
  std::string Close() {
    body_ += (parts_ ? "\r\n--" : "--") + boundary_ + "--\r\n";
    return std::move(body_);
  }
  std::string ContentType() const { return "multipart/form-data; boundary=" + boundary_; }

 private:
  // The line break before a delimiter ends the preceding part's content, so the first part goes
  // without it. `headers` must end in its own line break; the one added here forms the blank line
  // that separates headers from content.
  void Begin(const std::string& headers) {
    body_ += (parts_++ ? "\r\n--" : "--") + boundary_ + "\r\n" + headers + "\r\n";
  }
  std::string boundary_;
  std::string body_;
  int parts_ = 0;
};

// The path is normalised as text before opening, and only its last component is sent as the file
// name: "a/../b/c.txt" is opened as "b/c.txt" and sent as "c.txt". An empty file still yields a
// part.
ze5::Status addFile(MultipartWriter& w, std::string_view fieldName, std::string_view path) {
  const std::filesystem::path clean = std::filesystem::path(std::string(path)).lexically_normal();
  std::ifstream in(clean, std::ios::binary);
  if (!in) return ze5::Fail("open " + clean.string() + ": " + std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return ze5::Fail("read " + clean.string() + ": " + std::strerror(errno));
  w.File(fieldName, clean.filename().string(), content.str());
  return {};
}

// XML for a model: the type name as the root element, one child element per map entry.
void AppendXML(pugi::xml_node parent, const std::string& name, const Json& v) {
  // A list has no element of its own; its name is repeated for every entry. {"tag":["a","b"]}
  // gives <tag>a</tag><tag>b</tag>, and an empty list leaves no trace.
  if (v.is_array()) {
    for (const auto& e : v) AppendXML(parent, name, e);
    return;
  }
  pugi::xml_node node = parent.append_child(name.c_str());
  if (v.is_object()) {
    for (const auto& [k, e] : v.items()) AppendXML(node, k, e);
  } else if (v.is_string()) {
    // Text is set directly because dump() would put JSON quotes around it. Numbers and booleans
    // use dump(), and a null leaves an empty element.
    node.text().set(v.get_ref<const std::string&>().c_str());
  } else if (!v.is_null()) {
    node.text().set(v.dump().c_str());
  }
}

ze5::Result<std::string> EncodeXML(const Body& body) {
  // Only a model supplies a type name for the root element, so other kinds fail here, including an
  // absent TextRef that setBody passes on.
  if (body.kind() != Body::Kind::Model || body.model() == nullptr) {
    return ze5::Fail("xml: unsupported type: " + std::string(body.kind() == Body::Kind::Model ? "nil" : "map[string]interface {}"));
  }
  auto m = body.model()->ToMap();
  if (!m) return ze5::Fail(m.error());
  pugi::xml_document doc;
  AppendXML(doc, std::string(body.model()->TypeName()), *m);
  std::ostringstream out;
  // Raw output adds no indentation, and the XML declaration is left out.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

}  // namespace

bool IsJSONMediaType(std::string_view contentType) { return MatchesMediaType(contentType, "json"); }
bool IsXMLMediaType(std::string_view contentType) { return MatchesMediaType(contentType, "xml"); }

// Runs only when no Content-Type was preset. The answer also steers setBody, which picks the JSON
// or XML encoder for models and values by it.
std::string detectContentType(const Body& body) {
  switch (body.kind()) {
    case Body::Kind::Text:
      return "text/plain; charset=utf-8";
    case Body::Kind::Bytes:
      return SniffContentType(body.data());
    case Body::Kind::Value:
      // Records, maps and lists are JSON; a lone text, number or boolean is plain text.
      if (body.value().is_structured() || body.value().is_null()) return "application/json; charset=utf-8";
      return "text/plain; charset=utf-8";
    case Body::Kind::TextRef:
    case Body::Kind::Stream:
    case Body::Kind::Model:
      return "application/json; charset=utf-8";
  }
  return "text/plain; charset=utf-8";
}

// Stream, bytes and text go out as they are, whatever the content type; models and values are
// encoded to suit it. An empty result counts as failure at the end, which covers a type with no
// encoder, a null stream and an empty text alike.
ze5::Result<std::string> setBody(const Body& body, std::string_view contentType) {
  std::string out;
  switch (body.kind()) {
    case Body::Kind::Stream: {
      if (!body.stream()) break;
      std::ostringstream buf;
      // Reads the stream from its current position to the end, so the body is held whole in memory
      // and the stream is used up.
      buf << body.stream()->rdbuf();
      if (body.stream()->bad()) return ze5::Fail("read body: stream error");
      out = buf.str();
      break;
    }
    case Body::Kind::Bytes:
    case Body::Kind::Text:
      out = body.data();
      break;
    case Body::Kind::TextRef:
      if (body.text_ref()) {
        out = *body.text_ref();
        break;
      }
      // A null TextRef joins the encoded kinds: it becomes "null" for a JSON type, and for any
      // other type it ends in an error.
      [[fallthrough]];
    case Body::Kind::Model:
    case Body::Kind::Value:
      if (IsJSONMediaType(contentType)) {
        if (body.kind() == Body::Kind::Model && body.model()) {
          auto text = body.model()->MarshalJSON();
          if (!text) return ze5::Fail(text.error());
          out = *text;
        } else if (body.kind() == Body::Kind::Value) {
          auto text = EncodeJSON(body.value());
          if (!text) return ze5::Fail(text.error());
          out = *text;
        } else {
          out = "null";  // an absent optional body goes out as the JSON null
        }
        // The JSON text is closed with a newline, so an absent body is sent as five bytes,
        // "null\n".
        out += '\n';
      } else if (IsXMLMediaType(contentType)) {
        auto text = EncodeXML(body);
        if (!text) return ze5::Fail(text.error());
        out = *text;
      }
      break;
  }
  if (out.empty()) return ze5::Fail("invalid body type " + std::string(contentType) + "\n");
  return out;
}

// The steps depend on their order. The body comes first because the Content-Type it settles
// decides whether the form steps apply, and headers are copied into the request only after the
// last change to them. `headerParams` is the caller's own map, so a detected or multipart
// Content-Type stays visible there afterwards. The first failing step ends the call.
ze5::Result<PreparedRequest> APIClient::prepareRequest(const ze5::Context* ctx, std::string_view path,
                                                       std::string_view method, const Body* postBody,
                                                       HeaderMap& headerParams, const QueryValues& queryParams,
                                                       const QueryValues& formParams,
                                                       const std::vector<uploadPart>& formFiles) const {
  // Stays unset until a step supplies a body, which lets the form steps detect a conflict with one
  // already built.
  std::optional<std::string> body;

  // 1. Body.
  if (postBody) {
    std::string contentType = HeaderValue(headerParams, "Content-Type");
    // A preset type wins over detection. OperationCall::Run sets "application/json" whenever it
    // has a body, so detection serves callers that leave the header out.
    if (contentType.empty()) {
      contentType = detectContentType(*postBody);
      headerParams["Content-Type"] = contentType;
    }
    auto bytes = setBody(*postBody, contentType);
    if (!bytes) return ze5::Fail(bytes.error());
    body = std::move(*bytes);
  }

  // 2. Multipart form.
  if ((StartsWith(HeaderValue(headerParams, "Content-Type"), "multipart/form-data") && !formParams.empty()) ||
      !formFiles.empty()) {
    if (body) return ze5::Fail("Cannot specify postBody and multipart form at the same time.");
    MultipartWriter w;
    for (const auto& [k, values] : formParams) {
      // A leading "@" marks the values as paths of files to upload: key "@doc" with value
      // "/tmp/a.txt" sends that file as field "doc".
      if (!k.empty() && k.front() == '@') {
        for (const auto& p : values) {
          if (auto st = addFile(w, k.substr(1), p); !st) return ze5::Fail(st.error());
        }
      } else {
        for (const auto& v : values) w.Field(k, v);
      }
    }
    for (const auto& part : formFiles) {
      // An upload without a name or without content is skipped silently, not reported.
      if (part.fileBytes.empty() || part.fileName.empty()) continue;
      w.File(part.formField, std::filesystem::path(part.fileName).filename().string(), part.fileBytes);
    }
    // The header must be replaced even if it already said multipart, since the receiver needs this
    // writer's boundary to split the parts. It also keeps the URL-encoded step below from
    // matching.
    headerParams["Content-Type"] = w.ContentType();
    body = w.Close();
  }

  // 3. URL-encoded form.
  if (StartsWith(HeaderValue(headerParams, "Content-Type"), "application/x-www-form-urlencoded") &&
      !formParams.empty()) {
    if (body) return ze5::Fail("Cannot specify postBody and x-www-form-urlencoded form at the same time.");
    body = EncodeQuery(formParams);
  }

  // 4. URL.
  auto url = ParseURL(path);
  if (!url) return ze5::Fail(url.error());
  // A configured host or scheme overrides the one in the URL that `path` carries; empty settings
  // leave the URL's own in place.
  if (!cfg->Host.empty()) {
    url->host = cfg->Host;
    url->has_authority = true;
  }
  if (!cfg->Scheme.empty()) url->scheme = cfg->Scheme;

  // 5. Query: the URL's own pairs plus the operation's, sorted by key, brackets kept in keys.
  QueryValues query = ParseQuery(url->raw_query);
  // Values are appended, not replaced: a URL ending in "?a=1" with an operation value a=2 keeps
  // both under "a", the URL's first.
  for (const auto& [k, values] : queryParams) {
    for (const auto& v : values) query[k].push_back(v);
  }
  url->raw_query = UnescapeQueryKeys(EncodeQuery(query));

  // 6. Request.
  if (!ValidMethod(method)) return ze5::Fail("net/http: invalid method " + ze5::Quote(method));
  PreparedRequest req;
  req.http.method = std::string(method);
  req.http.url = url->String();
  if (body) req.http.body = std::move(*body);

  // 7. Headers.
  for (const auto& [k, v] : headerParams) req.http.headers.Set(k, v);
  req.http.headers.Add("User-Agent", cfg->UserAgent);

  // 8. Context.
  if (ctx) {
    req.ctx = *ctx;
    // The token is found only if the context holds it as a std::string under this key; otherwise
    // no Authorization header is added here.
    if (const auto* token = ctx->ValueAs<std::string>(ContextBearerToken.String())) {
      req.http.headers.Add("Authorization", "Bearer " + *token);
    }
  }

  // 9. Default headers.
  for (const auto& [k, v] : cfg->DefaultHeader) req.http.headers.Add(k, v);
  return req;
}

}  // namespace ze5api
