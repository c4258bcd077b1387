/*
 * Checks validate_api_root against a table: each input either normalises to a root string or is
 * refused with one of two sentences, one for text the URL parser rejects and one for parsed URLs
 * that are not plain HTTPS.
 */
#include "model/api_root.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::model {
namespace {

const std::string kNotAUrl = "Enter a valid backend HTTPS URL.";
const std::string kNotHttps =
    "Use HTTPS without a password, query, or fragment. Debug builds also allow localhost HTTP.";

// One row: ok says which side of the result answer must match.
struct Case {
  std::string input;
  bool ok;
  std::string answer;  // the normalised root, or the sentence
};

TEST(ValidateApiRoot, NormalisesOrRefusesWithItsSentence) {
  // Accepted rows show surrounding whitespace trimmed, scheme and host lowercased, port 443
  // dropped, dot segments and trailing slashes removed, the host percent-decoded and IDNA-encoded,
  // and backslashes read as slashes.
  const Case cases[] = {
      // Accepted, in the parser's form without trailing "/".
      {" HTTPS://Example.COM:443/api/ ", true, "https://example.com/api"},
      {"https://h:8443", true, "https://h:8443"},
      {"https://h:8443/a/b//", true, "https://h:8443/a/b"},
      {"https://h/a/../b/./", true, "https://h/b"},
      {"\u00a0\u3000https://h\u2029\t", true, "https://h"},
      {"https://Ex%41mple.com", true, "https://example.com"},
      {"https://B\u00dcCHER.example", true, "https://xn--bcher-kva.example"},
      {"https://[0:0::1]:443/", true, "https://[::1]"},
      {"https://0x7f.1", true, "https://127.0.0.1"},
      {"https:\\\\h\\api", true, "https://h/api"},
      // Parsed, but not a plain HTTPS address.
      {"http://localhost", false, kNotHttps},
      {"http://example.com", false, kNotHttps},
      {"https://u@h", false, kNotHttps},
      {"https://u:p@h", false, kNotHttps},
      {"https://:p@h", false, kNotHttps},
      {"https://h/?", false, kNotHttps},
      {"https://h/#", false, kNotHttps},
      {"https://h/api?x=1#top", false, kNotHttps},
      {"ftp://h", false, kNotHttps},
      {"mailto:someone@example.com", false, kNotHttps},
      // Not a URL at all.
      {"not a url", false, kNotAUrl},
      {"https://", false, kNotAUrl},
      {"", false, kNotAUrl},
      {"   ", false, kNotAUrl},
      {"https://exa mple.com", false, kNotAUrl},
      {"https://h:65536", false, kNotAUrl},
      {"https://256.0.0.1", false, kNotAUrl},
      {"https://h/\xff", false, kNotAUrl},
  };
  // Each row checks the ok flag and then the value or error text, echoing the input on failure, so
  // a row accepted with a different root still fails.
  for (const auto& c : cases) {
    auto root = validate_api_root(c.input);
    EXPECT_EQ(root.ok(), c.ok) << "input \"" << c.input << "\"";
    EXPECT_EQ(root.ok() ? root.value() : root.error(), c.answer) << "input \"" << c.input << "\"";
  }
}

}  // namespace
}  // namespace tidewell::model
