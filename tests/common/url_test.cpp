/*
 * Checks URL escaping and parsing with tables of inputs and exact results. Escaped query values
 * are fed back through QueryUnescape, and parsed URLs are turned back into text, so both
 * directions are held together. Malformed input must give nullopt from QueryUnescape and an error
 * with a fixed text from ParseURL.
 */
#include "common/url.h"

#include <gtest/gtest.h>

#include <string>

namespace ze5 {
namespace {

// The two escapes differ where a character means something in one place and not the other.
TEST(Escape, PathSegmentAndQueryValueDiffer) {
  // A plus sign shows the difference: in a query a bare + means a space, so "a+b" becomes "a%2Bb",
  // while a path keeps it. A slash is escaped in both, since it would otherwise split the path
  // segment.
  struct Case {
    std::string in, query, path;
  } cases[] = {
      {"", "", ""},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b", "a%20b"},
      {"a+b", "a%2Bb", "a+b"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"..", "..", ".."},
      {"$&:=@", "%24%26%3A%3D%40", "$&:=@"},
      {"?#%", "%3F%23%25", "%3F%23%25"},
      {",;", "%2C%3B", "%2C%3B"},
      {"[x]", "%5Bx%5D", "%5Bx%5D"},
      {"\xc3\xa9", "%C3%A9", "%C3%A9"},
      {std::string("\0\n", 2), "%00%0A", "%00%0A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(QueryEscape(c.in), c.query);
    EXPECT_EQ(PathEscape(c.in), c.path);
    // Only the query form is reversed here. The path form "a+b" would come back as "a b".
    EXPECT_EQ(QueryUnescape(c.query), c.in);
  }
}

TEST(QueryUnescape, RefusesMalformedEscapes) {
  EXPECT_EQ(QueryUnescape("a+b%21%7e"), "a b!~");
  EXPECT_EQ(QueryUnescape("%41%4a%4A"), "AJJ");
  // One bad escape refuses the whole text; no partly decoded result is returned. The cases cover a
  // missing digit, both digits missing and digits that are not hex.
  for (const char* bad : {"%", "%4", "a%zz", "%g0", "50%"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(QueryUnescape(bad), std::nullopt);
  }
}

TEST(ParseURL, SplitsSchemeHostPortAndPath) {
  struct Case {
    std::string in, scheme;
    // Empty braces in a row mean that the URL has no userinfo at all, which differs from an empty
    // string.
    std::optional<std::string> userinfo;
    std::string host, hostname, port, path, query, fragment, again;
  } cases[] = {
      {"https://api.example.com:8443/v1/x?a=1#top", "https", {}, "api.example.com:8443", "api.example.com", "8443",
       "/v1/x", "a=1", "top", "https://api.example.com:8443/v1/x?a=1#top"},
      {"HTTPS://user:pw@Host/", "https", "user:pw", "Host", "Host", "", "/", "", "", "https://user:pw@Host/"},
      {"http://[::1]:8080/p", "http", {}, "[::1]:8080", "::1", "8080", "/p", "", "", "http://[::1]:8080/p"},
      {"http://[fe80::1]", "http", {}, "[fe80::1]", "fe80::1", "", "", "", "", "http://[fe80::1]"},
      {"http://host:", "http", {}, "host:", "host", "", "", "", "", "http://host:"},
      {"http://a@b@c/", "http", "a@b", "c", "c", "", "/", "", "", "http://a@b@c/"},
      {"/v1/servers/%7Bid%7D?x=y", "", {}, "", "", "", "/v1/servers/%7Bid%7D", "x=y", "", "/v1/servers/%7Bid%7D?x=y"},
      {"mailto:ops@example.com", "mailto", {}, "", "", "", "ops@example.com", "", "", "mailto:ops@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u) << u.error().text();
    EXPECT_EQ(u->scheme, c.scheme);
    // The last @ ends the userinfo, so "a@b@c" gives "a@b" and host "c".
    EXPECT_EQ(u->userinfo, c.userinfo);
    EXPECT_EQ(u->host, c.host);
    // Hostname drops the brackets and port that host keeps: "[::1]:8080" gives "::1".
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_query, c.query);
    EXPECT_EQ(u->fragment, c.fragment);
    EXPECT_EQ(u->String(), c.again);
  }
}

TEST(ParseURL, FailsWithGoTexts) {
  struct Case {
    std::string in, error;
  } cases[] = {
      {"http://host:abc/", R"(parse "http://host:abc/": invalid port ":abc" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"http://h/a%zzb", R"(parse "http://h/a%zzb": invalid URL escape "%zz")"},
      {"http://h/a%4", R"(parse "http://h/a%4": invalid URL escape "%4")"},
      {"http://h/\x01", R"(parse "http://h/\x01": net/url: invalid control character in URL)"},
      {"http://h/\n", R"(parse "http://h/\n": net/url: invalid control character in URL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_FALSE(u);
    // The whole input is quoted with control bytes escaped, while the reason names just the faulty
    // piece: "%zz" out of "a%zzb".
    EXPECT_EQ(u.error().text(), c.error);
  }
}

}  // namespace
}  // namespace ze5
