// The senders: every hand-built request of the client goes through doURL.
#include "client/client.h"
#include "common/url.h"

namespace ze5::client {

namespace {

// A request URL as a diagnostic may show it: scheme, host and path.
std::string Shown(const std::string& url) {
  auto p = ParseURL(url);
  if (!p) return "the endpoint's URL";
  return p->scheme + "://" + p->host + p->path;
}

// The one exchange under every sender; `body` is the request's JSON text, already encoded.
Status Send(const http::Client& http, const Context& ctx, std::string_view method, const std::string& url,
            const std::string* body, const Decoder& out, const HeaderList& headers) {
  http::Request req;
  req.method = std::string(method);
  req.url = url;
  req.body_limit = http::kMaxAnswerBytes;
  if (body) req.body = *body;
  req.headers.Set("Accept", "application/json");
  if (body) req.headers.Set("Content-Type", "application/json");
  for (const auto& [name, value] : headers) req.headers.Set(name, value);

  auto res = http.Do(ctx, req);
  if (!res) {
    // The platform answered but its body was lost: not "no answer", for a 2xx create took effect.
    if (Err unread = UnreadAnswer(res.error())) return Fail(unread);
    Error conn;
    conn.Code = "connection_error";
    conn.Message = res.error().text();
    return Fail(conn.ToErr());
  }
  if (res->status < 300) {
    if (out) {
      if (auto s = out(res->body); !s) {
        return Fail(Err::Wrap("decode " + req.method + " " + url + " response: " + s.error().text(),
                              Err::With(s.error().text(), UndecodedAnswer{})));
      }
    }
    return {};
  }
  Error e = parseErrorBody(res->body, res->status, res->truncated);
  // A 404 that says no more than "Not Found" (no body, or a web framework's bare route miss) is
  // most often a base URL that does not lead to the API (an endpoint that ends in "/v1" doubles
  // it): name what was asked for. Without userinfo or query, which are not for a diagnostic.
  if (res->status == 404 && e.Message == StatusText(404)) e.Message += " at " + req.method + " " + Shown(url);
  return Fail(e.ToErr());
}

// Without a factory base nothing is sent.
Err NoFactoryError() {
  Error e;
  e.Code = "configuration_error";
  e.Message =
      "no factory endpoint: set the provider's factory_endpoint attribute (or ZE5_FACTORY_ENDPOINT) \u2014 it can "
      "only be derived from an endpoint whose host starts with \"api.\"";
  return e.ToErr();
}

}  // namespace

Status Client::doURL(const Context& ctx, std::string_view method, const std::string& url, const Json* in,
                     const Decoder& out, const HeaderList& headers) const {
  if (!in) return Send(http_, ctx, method, url, nullptr, out, headers);
  auto body = EncodeJSON(*in);
  if (!body) return Fail(body.error());
  return Send(http_, ctx, method, url, &*body, out, headers);
}

Status Client::Do(const Context& ctx, std::string_view method, std::string_view path, const Json* in,
                  const Decoder& out) const {
  return doURL(ctx, method, base_ + std::string(path), in, out, {});
}

Status Client::OpenStack(const Context& ctx, std::string_view method, std::string_view path, const Json* in,
                         const Decoder& out) const {
  return doURL(ctx, method, base_ + "/v1/openstack/" + std::string(path), in, out, {});
}

Status Client::openstackMV(const Context& ctx, std::string_view method, std::string_view path, const Json* in,
                           const Decoder& out, bool microversion) const {
  HeaderList headers;
  if (microversion) headers.emplace_back("X-OpenStack-Nova-API-Version", "2.52");
  return doURL(ctx, method, base_ + "/v1/openstack/" + std::string(path), in, out, headers);
}

Status Client::Factory(const Context& ctx, std::string_view method, std::string_view path, const Json* in,
                       const Decoder& out) const {
  if (factory_.empty()) return Fail(NoFactoryError());
  return doURL(ctx, method, factory_ + std::string(path), in, out, {});
}

Status Client::Factory(const Context& ctx, std::string_view method, std::string_view path, const OrderedJson& in,
                       const Decoder& out) const {
  if (factory_.empty()) return Fail(NoFactoryError());
  auto body = EncodeJSON(in);
  if (!body) return Fail(body.error());
  return Send(http_, ctx, method, factory_ + std::string(path), &*body, out, {});
}

}  // namespace ze5::client
