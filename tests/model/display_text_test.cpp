/*
 * Tests the text helpers behind task titles: task_display_title builds a prefixed one-line title
 * from a task's own title or its prompt, and the helpers under it hide invisible characters, split
 * on white space, take characters rather than bytes, drop controls, and clip task text to a byte
 * limit without splitting a UTF-8 sequence. The prompt cases trace the order of steps: pick the
 * first line with visible content, turn hidden characters into spaces, join whitespace runs, strip
 * repeated prefixes, then cut to 120 characters with an ellipsis.
 */
#include "model/display_text.h"

#include <gtest/gtest.h>

#include "model/utf8.h"

namespace tidewell::model {
namespace {

// Builds times copies of piece, used for long inputs and for lengths around the cut points.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A task with only its prompt set, so any title must come from the prompt.
Task prompt_task(std::string prompt) {
  Task task;
  task.prompt = std::move(prompt);
  return task;
}

TEST(TaskDisplayTitle, OwnTitleIsKeptExactly) {
  // A task's own title, even blank, invisible or 500 characters long, is returned as it is, with
  // no prefix and no cut.
  const std::string titles[] = {" ", "Tidewell · Deploy", "\u200B", repeat("x", 500)};
  for (const auto& title : titles) {
    Task task = prompt_task("Fix the login page");
    task.title = title;
    EXPECT_EQ(task_display_title(task), title);
  }
}

TEST(TaskDisplayTitle, TakesFirstMeaningfulPromptLine) {
  struct Case {
    std::string prompt;
    std::string title;
  };
  // Lines end at CR, LF and the Unicode line and paragraph separators; inside the chosen line,
  // tabs, no-break and ideographic spaces join into one space and the ends are trimmed; with no
  // visible content the prefix is followed by the word Task.
  const Case cases[] = {
      {"Fix the login page", "Tidewell · Fix the login page"},
      {"\r\n\r\nFix the login page", "Tidewell · Fix the login page"},
      {"  Fix \t the\u00A0\u3000bug  \nsecond line", "Tidewell · Fix the bug"},
      {"\rone", "Tidewell · one"},
      {"\u0085one\u2028two", "Tidewell · one"},
      {"one\u2029two", "Tidewell · one"},
      {" \n\u2028\u2029last", "Tidewell · last"},
      {"caf\u00E9 \u6F22\u5B57", "Tidewell · caf\u00E9 \u6F22\u5B57"},
      // Hidden characters become spaces and so separate words.
      {"a\u200Bb", "Tidewell · a b"},
      {"Fix\u202Eit\uFEFF", "Tidewell · Fix it"},
      {"\u200B\u2060\n\xF3\xA0\x80\x81run", "Tidewell · run"},
      // Nothing to show.
      {"", "Tidewell · Task"},
      {"\t\u200B\n\r\n \u2028\u200B\t", "Tidewell · Task"},
      {"\u00AD\u034F\u180E\uFE0F", "Tidewell · Task"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_display_title(prompt_task(c.prompt)), c.title) << c.prompt;
  }
}

TEST(TaskDisplayTitle, RemovesEarlierProductPrefixes) {
  struct Case {
    std::string prompt;
    std::string title;
  };
  // Leading copies of the prefix go, in any letter case and with any spacing or hidden characters
  // around the middle dot; the product word without a following middle dot stays part of the line.
  const Case cases[] = {
      {"Tidewell · Fix it", "Tidewell · Fix it"},
      {"Tidewell · Tidewell · Fix it", "Tidewell · Fix it"},
      {"tidewell · TIDEWELL · Fix it", "Tidewell · Fix it"},
      {"TiDeWeLl·Fix it", "Tidewell · Fix it"},
      {"Tidewell   ·    Fix it", "Tidewell · Fix it"},
      {"Tidewell\t·\u00A0Fix it", "Tidewell · Fix it"},
      {"Tidewell\u200B·\u200BTidewell·Fix it", "Tidewell · Fix it"},
      {"  Tidewell · Fix it", "Tidewell · Fix it"},
      // Without a middle dot the product title is part of the line.
      {"Tidewell notes", "Tidewell · Tidewell notes"},
      {"Tidewell", "Tidewell · Tidewell"},
      {"tidewell", "Tidewell · tidewell"},
      {"Tidewellness · plan", "Tidewell · Tidewellness · plan"},
      {"Tidewell · Tidewell", "Tidewell · Tidewell"},
      {"Tidewell · Tidewell notes", "Tidewell · Tidewell notes"},
      {"Fix · Tidewell · it", "Tidewell · Fix · Tidewell · it"},
      {"Tidewel · x", "Tidewell · Tidewel · x"},
      // A line that was only a prefix gives way to the next one.
      {"Tidewell ·\nNext step", "Tidewell · Next step"},
      {"Tidewell · Tidewell·\r\n\r\nNext step", "Tidewell · Next step"},
      {"Tidewell ·", "Tidewell · Task"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_display_title(prompt_task(c.prompt)), c.title) << c.prompt;
  }
}

TEST(TaskDisplayTitle, CutsLongTitlesToCharacters) {
  // The limit is 120 characters with this 11-character prefix, so a long prompt keeps 108
  // characters plus the one-character ellipsis: 11 + 108 + 1 = 120.
  const std::string prefix = "Tidewell · ";  // 11 characters
  struct Case {
    std::string prompt;
    std::string title;
  };
  // Characters of one, two and four UTF-8 bytes all keep the same 108, so the cut counts code
  // points, not bytes; 109 a's give 11 + 109 = 120 and stay whole.
  const Case cases[] = {
      {repeat("a", 300), prefix + repeat("a", 108) + "…"},
      {repeat("\u00E9", 300), prefix + repeat("\u00E9", 108) + "…"},
      {repeat("\U0001F600", 300), prefix + repeat("\U0001F600", 108) + "…"},
      // Exactly 120 characters stay; 121 are cut.
      {repeat("a", 109), prefix + repeat("a", 109)},
      {repeat("a", 110), prefix + repeat("a", 108) + "…"},
      // A space at the cut is removed, leaving 119 characters.
      {repeat("a", 107) + " " + repeat("b", 50), prefix + repeat("a", 107) + "…"},
      // Whitespace runs are joined before counting.
      {repeat("a", 50) + "          " + repeat("b", 58), prefix + repeat("a", 50) + " " + repeat("b", 58)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_display_title(prompt_task(c.prompt)), c.title) << c.prompt;
  }
}

TEST(SanitizeDisplayText, ReplacesExactlyTheHiddenSet) {
  struct Case {
    std::string text;
    std::string clean;
  };
  // Each hidden character or control becomes one space, so tab, CR and LF each turn into a space,
  // while the line separators and the no-break and ideographic spaces stay.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\tb\r\n", "a b  "},
      {std::string("\0x", 2), " x"},
      {"\u2028\u2029\u00A0\u3000", "\u2028\u2029\u00A0\u3000"},
      {"\uFEFF", " "},
      {"\U000E0041", " "},
      {"x\u200By\u200Dz", "x y z"},
      // The edges of the hidden ranges.
      {"\x7E\x7F\u009F\u00A0", "\x7E  \u00A0"},
      {"\u05FF\u0600\u0605\u0606", "\u05FF  \u0606"},
      {"\u200A\u200B\u200F\u2010", "\u200A  \u2010"},
      {"\u2029\u202A\u202E\u202F", "\u2029  \u202F"},
      {"\u205F\u2060\u206F\u2070", "\u205F  \u2070"},
      {"\uFDFF\uFE00\uFE0F\uFE10", "\uFDFF  \uFE10"},
      {"\uFFEF\uFFF0\uFFFB\uFFFC", "\uFFEF  \uFFFC"},
      {"\U0001D172\U0001D173\U0001D17A\U0001D17B", "\U0001D172  \U0001D17B"},
      {"\U000DFFFF\U000E0000\U000E0FFF\U000E1000", "\U000DFFFF  \U000E1000"},
      {"\u00AD\u034F\u061C\u06DD\u070F\u08E2\u3164\uFFA0\U000110BD\U000110CD", "          "},
      {"\u0890\u0891\u115F\u1160\u17B4\u17B5\u180B\u180F", "        "},
      {"\U00013430\U0001343F\U0001BCA0\U0001BCA3", "    "},
  };
  for (const auto& c : cases) {
    // Seeded with text to show that sanitize_display_text appends to out rather than replacing it.
    std::string out = "kept:";
    sanitize_display_text(c.text, out);
    EXPECT_EQ(out, "kept:" + c.clean) << c.text;
  }
}

TEST(SplitWords, SplitsAtWhiteSpaceRuns) {
  using Words = std::vector<std::string_view>;
  // Separators come from the Unicode White_Space set; leading, trailing and repeated ones give no
  // empty words, and text made only of them gives none.
  const std::pair<std::string, Words> cases[] = {
      {"", {}},
      {" \t\n\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\u0085\v\f", {}},
      {"one", {"one"}},
      {"  one  two\u00A0three\u3000four ", {"one", "two", "three", "four"}},
      // Not in the White_Space set: zero-width space U+200B, U+180E.
      {"a\u200Bb c\u180Ed", {"a\u200Bb", "c\u180Ed"}},
  };
  for (const auto& [text, words] : cases) {
    EXPECT_EQ(split_words(text), words) << text;
  }
}

TEST(TakeChars, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string taken;
  };
  // n counts code points: 401 two-byte characters give 400, and taking 2 from a, a four-byte
  // character and b keeps the whole four-byte character.
  const Case cases[] = {
      {repeat("\u00E9", 400), 400, repeat("\u00E9", 400)},
      {repeat("\u00E9", 401), 400, repeat("\u00E9", 400)},
      {"short", 400, "short"},
      {"a\U0001F600b", 2, "a\U0001F600"},
      {"abc", 0, ""},
      {"", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take_chars(c.text, c.n), c.taken) << c.text;
  }
}

TEST(TakePrintableChars, DropsControlsWithoutCountingThem) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string taken;
  };
  // Controls are skipped and not counted toward n: in the second row the first five code points
  // are controls, so the two taken are the two after them.
  const Case cases[] = {
      {"a\tb", 2, "ab"},
      {"\r\n\x7F\u0085\u009F\u00E9\u00A0x", 2, "\u00E9\u00A0"},
      {std::string("a\0b\0c", 5), 3, "abc"},
      {"abc", 2, "ab"},
      {"\u200Bz", 1, "\u200B"},  // only controls are dropped
      {"\n\n", 5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take_printable_chars(c.text, c.n), c.taken) << c.text;
  }
}

TEST(ClipTaskText, NeverSplitsACharacter) {
  // The rows below are built from kTaskTextMaxBytes, so pinning it at 32768 keeps them testing the
  // intended boundary.
  const std::size_t limit = kTaskTextMaxBytes;
  ASSERT_EQ(limit, 32768u);
  struct Case {
    std::string text;
    std::string clipped;
  };
  // A character crossing the byte limit is left out whole; with limit - 4 a's the four-byte
  // character ends exactly at 32768, and text of only four-byte characters keeps limit / 4 = 8192
  // of them.
  const Case cases[] = {
      {"", ""},
      {"short \u00E9", "short \u00E9"},
      {repeat("a", limit), repeat("a", limit)},
      {repeat("a", limit + 1), repeat("a", limit)},
      // A two-byte character straddling the limit is left out whole.
      {repeat("a", limit - 1) + "\u00E9", repeat("a", limit - 1)},
      // Four-byte characters: straddling at each inner byte, ending at the limit.
      {repeat("a", limit - 3) + "\U0001F600", repeat("a", limit - 3)},
      {repeat("a", limit - 2) + "\U0001F600", repeat("a", limit - 2)},
      {repeat("a", limit - 1) + "\U0001F600", repeat("a", limit - 1)},
      {repeat("a", limit - 4) + "\U0001F600", repeat("a", limit - 4) + "\U0001F600"},
      {repeat("a", limit - 4) + "\U0001F600b", repeat("a", limit - 4) + "\U0001F600"},
      {repeat("\U0001F600", limit), repeat("\U0001F600", limit / 4)},
  };
  // Each result must match in size and content and must itself be valid UTF-8.
  for (const auto& c : cases) {
    std::string clipped = clip_task_text(c.text);
    EXPECT_EQ(clipped.size(), c.clipped.size());
    EXPECT_EQ(clipped, c.clipped);
    EXPECT_TRUE(is_valid_utf8(clipped));
  }
}

}  // namespace
}  // namespace tidewell::model
