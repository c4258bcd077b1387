/*
 * Tests the strict JSON layer: parse_json refuses repeated names, a byte-order mark, trailing
 * content, invalid UTF-8, comments and nesting past a depth limit, with options to lower the limit
 * or keep the last repeated value. read_u64 takes only non-negative integers within 64 bits,
 * json_values_equal tells types and number kinds apart, and JsonWriter escapes only what JSON
 * requires and leaves its output untouched when a path is not valid UTF-8.
 */
#include "model/json.h"

#include <gtest/gtest.h>

namespace tidewell::model {
namespace {

// depth opening brackets then as many closing ones, giving depth levels of nesting.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, RefusesWhatTheStrictReaderRefuses) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"repeated name", R"({"a":1,"a":1})"},
      {"repeated name deep inside", R"({"a":[{"b":1,"c":{"d":0,"d":0}}]})"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"trailing bytes", "{} x"},
      {"second value", "{}{}"},
      {"empty text", ""},
      {"only whitespace", " \n"},
      {"invalid UTF-8 in a string", "[\"\xC3\"]"},
      {"comment", "{} // note"},
      {"nesting of 128", nested_arrays(128)},
      {"bytes after a NUL", std::string("{}\0{{{", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_json(c.text).ok()) << c.name;
  }
}

TEST(ParseJson, AcceptsTheEdgesOfTheRules) {
  // 127 levels pass and 128 fail, so the default limit is 127; with max_depth = 3 exactly 3 levels
  // pass and 4 fail.
  EXPECT_TRUE(parse_json(nested_arrays(127)).ok());
  EXPECT_TRUE(parse_json("{}\r\n \t").ok());
  EXPECT_FALSE(parse_json(nested_arrays(4), {.max_depth = 3}).ok());
  EXPECT_TRUE(parse_json(nested_arrays(3), {.max_depth = 3}).ok());
}

TEST(ParseJson, RepeatedNamesCanKeepTheLastValue) {
  // keep_last replaces the earlier value, even one of another type, so the dump shows a single
  // member.
  auto v = parse_json(R"({"a":1,"a":{"b":2}})", {.duplicates = DuplicateNames::keep_last});
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->dump(), R"({"a":{"b":2}})");

  // Without options a repeated name is refused and the message names the field in backticks.
  auto refused = parse_json(R"({"a":1,"a":1})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "duplicate field `a`");
}

TEST(ReadU64, TakesOnlyPlainNonNegativeIntegers) {
  struct Case {
    const char* text;
    bool ok;
  };
  // 2^64 - 1 is the largest accepted; -0, fractions, exponents, a quoted number and null are
  // refused, even where the value is whole.
  const Case cases[] = {
      {"0", true},     {"18446744073709551615", true}, {"18446744073709551616", false},
      {"-1", false},   {"-0", false},                  {"1.0", false},
      {"1e3", false},  {"\"1\"", false},               {"null", false},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(read_u64(*v).ok(), c.ok) << c.text;
  }
}

TEST(JsonValuesEqual, TellsNumberKindsAndTypesApart) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The same value as integer and as fraction differs, member order in objects does not matter,
  // order in arrays does, and an extra member makes objects unequal.
  const Case cases[] = {
      {"7", "7", true},           {"7", "\"7\"", false},      {"7", "7.0", false},
      {"-7", "-7", true},         {"-7", "-7.0", false},      {"-7", "7", false},
      {"1.5", "1.5", true},       {"[1,\"a\"]", "[1,\"a\"]", true}, {"[1,2]", "[2,1]", false},
      {"{\"a\":1,\"b\":[]}", "{\"b\":[],\"a\":1}", true}, {"{\"a\":1}", "{\"a\":1.0}", false},
      {"{\"a\":1}", "{\"a\":1,\"b\":1}", false},   {"null", "false", false},
  };
  for (const auto& c : cases) {
    auto a = parse_json(c.a);
    auto b = parse_json(c.b);
    ASSERT_TRUE(a.ok() && b.ok()) << c.a << " " << c.b;
    EXPECT_EQ(json_values_equal(*a, *b), c.equal) << c.a << " vs " << c.b;
  }
  // A non-negative integer built in code is the same id as one read from text.
  EXPECT_TRUE(json_values_equal(JsonValue(std::int64_t{7}), *parse_json("7")));
}

TEST(JsonWriter, EscapesAsJsonRequiresAndNothingMore) {
  using namespace std::string_literals;
  // Covers quote, backslash, solidus, the short escapes, NUL and other bytes below 0x20, DEL and a
  // two-byte character; the s suffix keeps the embedded NUL in the string.
  const std::string kTricky = "q\" b\\ /\b\f\n\r\t\0\x01\x1f\x7f é"s;
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("t");
  w.text(kTricky);
  w.key("list");
  w.text_list({"a", "b"});
  w.key("n");
  w.u64(18446744073709551615ULL);
  w.key("none");
  w.null();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.end_object();
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(out,
            "{\"t\":\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0000\\u0001\\u001f\x7f \xC3\xA9\",\"list\":[\"a\",\"b\"],"
            "\"n\":18446744073709551615,\"none\":null,\"empty\":[]}");
  // What we write, nlohmann reads back unchanged.
  EXPECT_EQ(nlohmann::json::parse(out)["t"].get<std::string>(), kTricky);
}

TEST(JsonWriter, APathWithoutUnicodeFormFailsAndLeavesNoPartialText) {
  std::string out = "kept";
  // On failure out keeps its earlier contents, with none of the text written before the bad path.
  auto r = write_into(out, [](JsonWriter& w) {
    w.begin_array();
    w.text("before");
    w.path(std::filesystem::path("/home/\xFF"));
    w.text("after");
    w.end_array();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace tidewell::model
