#include "model/utf8.h"
#include "model/white_space.h"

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

// Long ASCII runs are checked eight bytes at a time; a bad byte is found
// wherever it sits.
TEST(Utf8, ValidityHoldsInLongTextsAtEveryPosition) {
  const std::string ascii(37, 'a');
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    for (const std::string bad : {"\xFF", "\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
      std::string text = ascii;
      text.insert(at, bad);
      EXPECT_FALSE(is_valid_utf8(text)) << at;
    }
    std::string good = ascii;
    good.insert(at, "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_TRUE(is_valid_utf8(good)) << at;
  }
}

TEST(WhiteSpace, BlankTexts) {
  for (const std::string blank : {"", " \t\r\n", "\n", " \xC2\xA0 \xE3\x80\x80\n"}) {
    EXPECT_TRUE(is_blank_text(blank)) << blank;
  }
  for (const std::string text : {"{}", "  x\n", "\xC2\xA0x", " \xFF", "\xC3\xA9"}) {
    EXPECT_FALSE(is_blank_text(text)) << text;
  }
}

}  // namespace
}  // namespace tidewell::model
