// Text checks over values of any size: a pattern match costs time linear in the value and no
// stack per character, means what it meant before (ECMAScript's rules for the forms the
// patterns use), and a refused value is quoted by a bounded prefix.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "framework/validator.h"

namespace {

using tf::Path;
using tf::Value;

tf::Diagnostics Check(const tf::Validator& v, const Value& value) {
  tf::Diagnostics d;
  const Path path = Path::Root("text");
  v.Validate(tf::ValidateRequest{path, value, value, value}, d);
  return d;
}

// The forms the provider's patterns are written in: classes and their complements, \s and \S,
// bounded and unbounded repeats, optional groups and alternatives.
const char* const kPatterns[] = {
    "[a-z0-9]([-a-z0-9]*[a-z0-9])?",
    "[a-z0-9]([a-z0-9-]{0,4}[a-z0-9])?",
    "v[0-9]+\\.[0-9]+\\.[0-9]+",
    "\\S+(\\s+\\S+){2}",
    "https://[^\\s/?#]+([/?#]\\S*)?",
    "[A-Za-z0-9@.-]+ [A-Za-z0-9+/]+={0,3}( [^\\r\\n]*)?[\\r\\n]*",
    "(ab|a)(c|bcd)d?",
};

// The matcher agrees with ECMAScript's (std::regex, kept here on short texts only) on every
// text of up to 9 characters drawn from the characters the patterns care about, the vertical
// tab and a byte that is not UTF-8 among them.
TEST(TextChecks, MatchAsTheECMAScriptPatternsDid) {
  const std::string alphabet = std::string("av0.-/ :?#=+@\t\v\n\r\xff") + "bcdhtps";
  std::mt19937 rng(7);
  for (const char* pattern : kPatterns) {
    SCOPED_TRACE(pattern);
    const auto check = tf::Matches(pattern, "must match");
    const std::regex reference(pattern, std::regex::ECMAScript);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
      std::string s(rng() % 10, ' ');
      for (char& c : s) c = alphabet[rng() % alphabet.size()];
      const bool want = std::regex_match(s, reference);
      accepted += want;
      ASSERT_EQ(Check(*check, Value::String(s)).Empty(), want) << tf::Value::String(s).String();
    }
    for (const char* s : {"a", "v1.2.3", "0 3 * ", "https://x/?", "ssh-rsa AAAA== c\n", "abcd", "a\vb\vc"}) {
      const bool want = std::regex_match(s, reference);
      accepted += want;
      EXPECT_EQ(Check(*check, Value::String(s)).Empty(), want) << s;
    }
    EXPECT_GT(accepted, 0);  // the comparison saw both outcomes
  }
}

// A pattern the matcher cannot take fails when the schema is built, not at the first value.
TEST(TextChecks, APatternThatDoesNotCompileFailsAtOnce) {
  EXPECT_THROW(tf::Matches("(a", "x"), std::invalid_argument);
  EXPECT_THROW(tf::Matches("(a)\\1", "x"), std::invalid_argument);  // a back-reference is not linear
  EXPECT_NO_THROW(tf::Matches("[\\s]\\S", "x"));
}

// Ten megabytes, refused or taken, on an 8 MiB stack: the check answers, and an error quotes at
// most a bounded prefix of the value with its length.
TEST(TextChecks, TenMegabytesAreJudgedAndQuotedInAKilobyte) {
  const std::size_t n = 10 * 1024 * 1024;
  const std::string many(n, 'a');
  struct Case {
    const char* name;
    std::shared_ptr<const tf::Validator> check;
    std::string value;
    bool refused;
  };
  const Case cases[] = {
      {"label, refused", tf::Matches("[a-z0-9]([-a-z0-9]*[a-z0-9])?", "must be a label"), many + "-", true},
      {"label, taken", tf::Matches("[a-z0-9]([-a-z0-9]*[a-z0-9])?", "must be a label"), many, false},
      {"fields, refused", tf::Matches("\\S+(\\s+\\S+){4}", "must be five fields"), std::string(n / 2, 'x') + " " + many, true},
      {"one of", tf::OneOf({"a", "b"}), many, true},
      {"address", tf::IPAddress(), many, true},
      {"range", tf::CIDR(), many + "/8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tf::Diagnostics d = Check(*c.check, Value::String(c.value));
    ASSERT_EQ(d.Size(), c.refused ? 1u : 0u);
    if (!c.refused) continue;
    EXPECT_LT(d[0].detail.size(), 1024u);
    EXPECT_NE(d[0].detail.find("got: \"" + c.value.substr(0, 16)), std::string::npos) << d[0].detail;
    EXPECT_NE(d[0].detail.find("... (" + std::to_string(c.value.size()) + " bytes in all)"), std::string::npos)
        << d[0].detail;
  }
}

}  // namespace
