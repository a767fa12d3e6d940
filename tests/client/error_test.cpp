/*
 * Checks how a failed HTTP answer becomes an Error, and how that Error is found again inside a
 * chain of Err values. Tables hold a status and a body beside the whole Error expected from
 * parseErrorBody. Later tests wrap such errors with Err::Wrap and put their questions to the outer
 * Err, so AsError, IsNotFound and IsAlreadyDetached have to look through the chain. CutText, which
 * shortens text by bytes, is tested on its own.
 */
#include <gtest/gtest.h>

#include "client/error.h"

namespace ze5::client {
namespace {

// The upstream defaults to empty, which is what a row expects when the body names no fault.
Error E(int status, std::string code, std::string message, std::string upstream = "") {
  Error e;
  e.Status = status;
  e.Code = std::move(code);
  e.Message = std::move(message);
  e.Upstream = std::move(upstream);
  return e;
}

TEST(ParseErrorBody, FollowsTheTenSteps) {
  // 6 + 594 = 600 bytes, twice what is kept: the html row expects the first 300 bytes and an
  // ellipsis.
  const std::string html = "<html>" + std::string(594, 'h');
  struct Case {
    std::string name;
    int status;
    std::string body;
    Error want;
  };
  // Rows where two sources compete fix their order: a top-level message beats the one inside a
  // fault, yet the fault's key still becomes the upstream. In the 422 list only entries with a
  // textual msg count, so the loc object, the bare "s" and the numeric msg drop out and "a; b"
  // remains.
  const std::vector<Case> cases = {
      {"404 empty", 404, "", E(404, "not_found", "Not Found")},
      {"white space only", 418, " \n\t", E(418, "api_error", "I'm a teapot")},
      {"status without phrase", 599, "", E(599, "server_error", "")},
      {"422 detail list", 422, R"({"detail":[{"msg":"a"},{"msg":"b"},{"loc":["x"]},"s",{"msg":1}]})",
       E(422, "validation_error", "a; b")},
      {"503 detail text", 503, R"({"detail":"maintenance"})", E(503, "upstream_error", "maintenance")},
      {"409 OpenStack fault", 409, R"({"conflictingRequest":{"message":"busy","code":409}})",
       E(409, "conflict", "busy", "conflictingRequest")},
      {"400 top-level message and a fault", 400, R"({"message":"top","badRequest":{"message":"inner"}})",
       E(400, "bad_request", "top", "badRequest")},
      {"faults searched in key order", 500, R"({"zeta":{"message":"z"},"alpha":{"message":"a"}})",
       E(500, "server_error", "a", "alpha")},
      {"text code replaces", 403, R"({"message":"no","code":"quota_exceeded"})", E(403, "quota_exceeded", "no")},
      {"numeric code does not", 429, R"({"message":"slow","code":42})", E(429, "rate_limited", "slow")},
      {"empty code does not", 502, R"({"message":"m","code":""})", E(502, "upstream_error", "m")},
      {"object without message", 400, R"({"foo":1})", E(400, "bad_request", R"({"foo":1})")},
      {"json null", 400, "null", E(400, "bad_request", "null")},
      {"array", 500, R"([1,2])", E(500, "server_error", "[1,2]")},
      {"html", 500, html, E(500, "server_error", html.substr(0, 300) + "\u2026")},
      {"invalid json trimmed", 504, "  {oops \n", E(504, "upstream_error", "{oops")},
      {"redirect", 302, "", E(302, "api_error", "Found")},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(parseErrorBody(tc.body, tc.status), tc.want) << tc.name;
  }
  EXPECT_EQ(parseErrorBody("", 404).Text(), "Not Found (HTTP 404)");
}

TEST(ParseErrorBody, IsFoundInAWrappedChain) {
  Err e = parseErrorBody("", 404).ToErr();
  // Err::Wrap takes the complete outer text and adds nothing of the inner error, so the caller
  // joins the two. The inner error still travels along for AsError.
  Err wrapped = Err::Wrap("read thing: " + e.text(), e);
  const Error* found = AsError(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Status, 404);
  EXPECT_EQ(wrapped.text(), "read thing: Not Found (HTTP 404)");
  // An Err built from plain text holds no Error, so callers must test the pointer before using it.
  EXPECT_EQ(AsError(Err("plain")), nullptr);
  // The empty upstream is left out of the JSON rather than written as "".
  nlohmann::json j = *found;
  EXPECT_EQ(j.dump(), R"({"code":"not_found","message":"Not Found","status":404})");
}

// The answer depends on the Status of an Error in the chain, not on wording: plain text that reads
// like a 404 does not count, and neither does a 410.
TEST(IsNotFound, Finds404AnywhereInTheChain) {
  const Err gone = E(404, "not_found", "no such server").ToErr();
  const struct Case {
    const char* name;
    Err err;
    bool not_found;
  } cases[] = {
      {"404", gone, true},
      {"wrapped twice", Err::Wrap("outer", Err::Wrap("read server: " + gone.text(), gone)), true},
      {"410", E(410, "gone", "gone").ToErr(), false},
      {"500", E(500, "server_error", "boom").ToErr(), false},
      {"no status", E(0, "", "connection refused").ToErr(), false},
      {"plain text naming 404", Err("Not Found (HTTP 404)"), false},
      {"no error", Err(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsNotFound(c.err), c.not_found);
  }
}

// The limit counts bytes, and the ellipsis comes on top of it. "ab" plus the euro sign is 5 bytes,
// so a limit of 3 falls inside the sign and the cut moves back to 2. In the next row a limit of 4
// ends just behind the sign, which stays.
TEST(CutText, NeverSplitsACharacter) {
  EXPECT_EQ(CutText("abc", 3), "abc");
  EXPECT_EQ(CutText("abcd", 3), "abc\u2026");
  EXPECT_EQ(CutText("ab\u20ac", 3), "ab\u2026");          // the euro sign's 3 bytes would be split
  EXPECT_EQ(CutText("a\u20acb", 4), "a\u20ac\u2026");
  EXPECT_EQ(CutText("\xff\xfe\xfd\xfc", 2), "\xff\xfe\u2026");  // not UTF-8: plain byte cut
}

TEST(IsAlreadyDetached, MatchesCodesUpstreamsAndPhrases) {
  struct Case {
    std::string name;
    Error e;
    bool want;
  };
  // A matching code or upstream code is enough without a phrase. The phrase is compared without
  // regard to case and needs status 400 together with an upstream that is empty or badRequest; the
  // 409 and itemNotFound rows fail on one of these.
  const std::vector<Case> cases = {
      {"code", E(400, "invalidVolume", "whatever"), true},
      {"upstream code", E(400, "bad_request", "x", "invalid_state"), true},
      {"badRequest phrase in capitals", E(400, "bad_request", "Volume is NOT ATTACHED", "badRequest"), true},
      {"no upstream, phrase", E(400, "bad_request", "attach_status must be attached"), true},
      {"same with 409", E(409, "conflict", "Volume is NOT ATTACHED", "badRequest"), false},
      {"other upstream", E(400, "bad_request", "not attached", "itemNotFound"), false},
      {"400 without phrase", E(400, "bad_request", "broken"), false},
  };
  for (const auto& tc : cases) {
    // The outer text has no telling phrase, so a match must come from the wrapped Error.
    EXPECT_EQ(IsAlreadyDetached(Err::Wrap("detach: x", tc.e.ToErr())), tc.want) << tc.name;
  }
  EXPECT_FALSE(IsAlreadyDetached(Err("not attached")));
  EXPECT_FALSE(IsAlreadyDetached(Err()));
}

}  // namespace
}  // namespace ze5::client
