#include "model/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::model {
namespace {

TEST(Utf8, LossyDecodingReplacesEachInvalidSequence) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                        // a character cut short at the end
      {"\xE2\x82" "A", r + "A"},              // one replacement for the cut sequence
      {"\xED\xA0\x80", r + r + r},            // a surrogate is no prefix of a character
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);
}

}  // namespace
}  // namespace tidewell::model
