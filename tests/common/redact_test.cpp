/*
 * Checks the two functions that take sensitive text out of messages. RedactSecrets replaces secret
 * values inside JSON, even when it is cut short, and passwords inside URLs. WithoutInputEcho
 * removes the piece of input that a JSON decoder quotes in its error text.
 */
#include "common/redact.h"

#include <gtest/gtest.h>

namespace ze5 {
namespace {

// Secret fields go wherever the text is cut, whatever the value's kind; the rest stays byte for
// byte (so a cut error body still reads as it came).
TEST(RedactSecrets, TakesOutSecretValuesInWholeAndCutTexts) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"credential answer", R"({"client_id":"cid","client_secret":"cs-1","label":"x"})",
       R"({"client_id":"cid","client_secret":"[redacted]","label":"x"})"},
      {"blanks kept", "{ \"password\" :\t\"pw\" , \"n\": 1 }", "{ \"password\" :\t\"[redacted]\" , \"n\": 1 }"},
      {"cut inside the secret", R"({"id":"c1","client_secret":"cs-1234)", R"({"id":"c1","client_secret":"[redacted]")"},
      {"cut before the value", R"({"access_token": )", R"({"access_token": )"},
      {"number, object and array values", R"({"api_key":12,"secret":{"value":"v","n":[1]},"tokens":["a","b"],"k":2})",
       R"({"api_key":"[redacted]","secret":"[redacted]","tokens":"[redacted]","k":2})"},
      {"null says there is none", R"({"password":null})", R"({"password":null})"},
      {"escaped key", R"({"client\u005fsecret":"cs-1"})", R"({"client\u005fsecret":"[redacted]"})"},
      {"escaped quote in the secret", R"({"payload":"a\"b","x":"y"})", R"({"payload":"[redacted]","x":"y"})"},
      {"nested", R"({"db":{"credentials":{"password":"pw"}}})", R"({"db":{"credentials":{"password":"[redacted]"}}})"},
      {"a secret's name as a value stays", R"({"label":"password"})", R"({"label":"password"})"},
      {"URL password", R"({"uri":"postgres://app:pw-1@db:5432/main"})", R"({"uri":"postgres://app:[redacted]@db:5432/main"})"},
      {"URL password in plain text", "see postgres://u:p@h/db now", "see postgres://u:[redacted]@h/db now"},
      {"URL without password", R"({"uri":"https://h/a:b@c"})", R"({"uri":"https://h/a:b@c"})"},
      {"not JSON", "<html>token</html>", "<html>token</html>"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(RedactSecrets(tc.in), tc.want);
  }
}

TEST(WithoutInputEcho, DropsTheDecodersQuoteOfTheInput) {
  // The quoted input ends in a byte that is not UTF-8, and the echo must go all the same, together
  // with the "; last read: " before it.
  EXPECT_EQ(WithoutInputEcho("parse error at line 1, column 40: syntax error while parsing value - invalid string: "
                             "ill-formed UTF-8 byte; last read: '\"cs-SECRET\xff'"),
            "parse error at line 1, column 40: syntax error while parsing value - invalid string: ill-formed UTF-8 byte");
  // Only the echo is dropped: the "; expected" part after it has to survive.
  EXPECT_EQ(WithoutInputEcho("syntax error - unexpected end of input; last read: 'x'; expected string literal"),
            "syntax error - unexpected end of input; expected string literal");
  EXPECT_EQ(WithoutInputEcho("type must be string, but is number"), "type must be string, but is number");
}

}  // namespace
}  // namespace ze5
