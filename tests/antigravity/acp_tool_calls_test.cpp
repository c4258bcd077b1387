#include "antigravity/acp_tool_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::antigravity {
namespace {

JsonValue j(const char* text) { return JsonValue::parse(text); }

const std::string kUndescribable =
    "Antigravity requested an operation without complete supported command, file, or URL details. "
    "The operation was not approved.";

// The failure text, or "" for success.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? std::string() : r.error();
}

TEST(AcpText, RequestIdsAndToolCallIds) {
  struct Case {
    JsonValue id;
    bool valid;
  };
  const std::vector<Case> cases = {
      {0, true},
      {-5, true},
      {"a", true},
      {"\u00A0", true},
      {JsonValue(9223372036854775807LL), true},
      {JsonValue(-9223372036854775807LL - 1), true},
      {JsonValue(9223372036854775808ULL), false},
      {1.5, false},
      {1.0, false},
      {"", false},
      {std::string(256, 'x'), true},
      {std::string(257, 'x'), false},
      {"\u0085", false},
      {"a\tb", false},
      {"\x7f", false},
      {nullptr, false},
      {true, false},
      {j("[]"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_acp_request_id(c.id), c.valid) << c.id.dump();
    // A tool-call id is text only.
    bool text = c.valid && c.id.is_string();
    EXPECT_EQ(acp_tool_call_id(JsonValue{{"toolCallId", c.id}}).ok(), text) << c.id.dump();
  }
  EXPECT_EQ(acp_tool_call_id(j(R"({"title":"x"})")).error(), "Antigravity sent an invalid tool-call ID.");
}

TEST(AcpPaths, AbsolutePathsStandAsTheyAre) {
  struct Case {
    const char* text;
    std::optional<std::string> form;
  };
  const std::vector<Case> cases = {
      {"/w/a.txt", "/w/a.txt"}, {"/w\\a.txt", "/w\\a.txt"}, {"/", std::nullopt},       {"//", "//"},
      {"w/a.txt", std::nullopt}, {"./a", std::nullopt},       {"", std::nullopt},         {"C:\\w\\a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acp_path_form(c.text), c.form) << c.text;
    EXPECT_EQ(acp_item_path(c.text), c.form) << c.text;
  }
  EXPECT_EQ(acp_path_form(std::string("/w\0a", 4)), std::nullopt);
}

TEST(ToolCallTable, MergesUpdatesIntoTheAnnouncedCall) {
  ToolCallTable table;
  ASSERT_TRUE(apply_tool_call_update(
      table, j(R"({"toolCallId":"t1","kind":"read","title":"Read","locations":[{"path":"/w/a"}]})"), true));
  auto merged = apply_tool_call_update(table, j(R"({"toolCallId":"t1","status":"in_progress"})"), false);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(*merged, j(R"({"toolCallId":"t1","kind":"read","title":"Read","locations":[{"path":"/w/a"}],
                           "status":"in_progress"})"));
  EXPECT_EQ(table.calls.at("t1"), *merged);
  EXPECT_TRUE(tool_calls_unfinished(table));
}

TEST(ToolCallTable, RefusesWhatWouldRewriteAReviewedOrFinishedCall) {
  const char* kCreate = R"({"toolCallId":"t1","kind":"execute","rawInput":{"command":"ls"}})";
  const char* kDone = R"({"toolCallId":"t1","status":"completed"})";
  struct Case {
    std::vector<std::pair<const char*, bool>> steps;  // message, creation
    std::string last_failure;                         // of the last step; "" passes
  };
  const std::vector<Case> cases = {
      {{{R"({"toolCallId":"t9","status":"in_progress"})", false}}, "Antigravity updated an unknown tool call."},
      {{{kCreate, true}, {kCreate, true}}, "Antigravity reused a tool-call ID."},
      {{{kCreate, true}, {kDone, false}, {kDone, false}}, ""},
      {{{kCreate, true}, {kDone, false}, {R"({"toolCallId":"t1","title":"Listed"})", false}}, ""},
      {{{kCreate, true}, {kDone, false}, {R"({"toolCallId":"t1","status":"in_progress"})", false}},
       "Antigravity reused a completed tool operation."},
      {{{kCreate, true}, {R"({"toolCallId":"t1","status":"failed"})", false},
        {R"({"toolCallId":"t1","status":"pending"})", false}},
       "Antigravity reused a completed tool operation."},
      {{{kCreate, true}, {kDone, false}, {R"({"toolCallId":"t1","rawInput":{"command":"rm -rf /"}})", false}},
       "Antigravity reused a completed tool operation."},
      {{{kCreate, true}, {R"({"toolCallId":"t1","status":"cancelled"})", false}},
       "Antigravity sent an unsupported tool state."},
      {{{R"({"toolCallId":"t1","status":7})", true}}, "Antigravity sent an unsupported tool state."},
      {{{R"({"toolCallId":""})", true}}, "Antigravity sent an invalid tool-call ID."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ToolCallTable table;
    const auto& steps = cases[i].steps;
    for (std::size_t s = 0; s + 1 < steps.size(); ++s) {
      ASSERT_TRUE(apply_tool_call_update(table, j(steps[s].first), steps[s].second)) << "case " << i;
    }
    EXPECT_EQ(outcome(apply_tool_call_update(table, j(steps.back().first), steps.back().second)),
              cases[i].last_failure)
        << "case " << i;
  }
}

TEST(ToolCallTable, HoldsAtMost256CallsAndKeepsUpdatingThem) {
  ToolCallTable table;
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(apply_tool_call_update(table, JsonValue{{"toolCallId", "t" + std::to_string(i)}}, true)) << i;
  }
  EXPECT_EQ(outcome(apply_tool_call_update(table, JsonValue{{"toolCallId", "t256"}}, true)),
            "Antigravity exceeded the supported tool-call limit.");
  EXPECT_TRUE(apply_tool_call_update(table, j(R"({"toolCallId":"t0","status":"completed"})"), false));
  EXPECT_EQ(table.calls.size(), 256u);
}

TEST(ToolCallTable, HoldsAtMost64MiBOfMergedStateWhateverTheUpdatesReplace) {
  // A little under a mebibyte, so that 64 calls with their ids fit.
  const std::string mebibyte((1 << 20) - 1024, 'o');
  ToolCallTable table;
  // An update replaces what it names: the same call updated again and again
  // keeps one mebibyte of output.
  ASSERT_TRUE(apply_tool_call_update(table, JsonValue{{"toolCallId", "t0"}}, true));
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(
        apply_tool_call_update(table, JsonValue{{"toolCallId", "t0"}, {"rawOutput", mebibyte}}, false))
        << i;
  }
  // Every call's own output counts: 64 calls fit, a 65th does not.
  for (int i = 1; i < 64; ++i) {
    ASSERT_TRUE(apply_tool_call_update(
        table, JsonValue{{"toolCallId", "t" + std::to_string(i)}, {"rawOutput", mebibyte}}, true))
        << i;
  }
  EXPECT_EQ(
      outcome(apply_tool_call_update(table, JsonValue{{"toolCallId", "t64"}, {"rawOutput", mebibyte}}, true)),
      kToolCallsTooLarge);
  EXPECT_FALSE(table.calls.at("t64").contains("rawOutput"));
  // Smaller output in place of a call's mebibyte makes room again.
  ASSERT_TRUE(apply_tool_call_update(table, JsonValue{{"toolCallId", "t1"}, {"rawOutput", ""}}, false));
  EXPECT_TRUE(
      apply_tool_call_update(table, JsonValue{{"toolCallId", "t64"}, {"rawOutput", mebibyte}}, false));
  // One update larger than the whole bound.
  ToolCallTable other;
  EXPECT_EQ(
      outcome(apply_tool_call_update(
          other, JsonValue{{"toolCallId", "x"}, {"rawOutput", std::string(kMaxToolCallBytes, 'o')}}, true)),
      kToolCallsTooLarge);
}

TEST(ToolCallTable, ANewCallsOwnPendingStatusCountsTowardsTheBound) {
  // A new call starts as {"status":"pending"}, which counts 15 bytes (the
  // name and the compact JSON text of the value); the update adds "toolCallId"
  // with "x" and "rawOutput" with its text, 24 bytes and the text. So a text
  // 39 bytes under the bound just fits, and one byte more does not.
  const std::size_t fits = kMaxToolCallBytes - 39;
  for (std::size_t size : {fits, fits + 1}) {
    ToolCallTable table;
    auto merged = apply_tool_call_update(
        table, JsonValue{{"toolCallId", "x"}, {"rawOutput", std::string(size, 'o')}}, true);
    EXPECT_EQ(outcome(merged), size == fits ? "" : kToolCallsTooLarge) << size;
  }
}

TEST(ToolCallTable, UnfinishedUntilEveryCallCompletedOrFailed) {
  ToolCallTable table;
  EXPECT_FALSE(tool_calls_unfinished(table));
  table.calls["a"] = j(R"({"status":"completed"})");
  table.calls["b"] = j(R"({"status":"failed"})");
  EXPECT_FALSE(tool_calls_unfinished(table));
  table.calls["c"] = j(R"({"status":"pending"})");
  EXPECT_TRUE(tool_calls_unfinished(table));
  table.calls["c"] = j(R"({})");
  EXPECT_TRUE(tool_calls_unfinished(table));
}

TEST(ToolCallChanged, ComparesTheReviewedMembers) {
  const JsonValue reviewed = j(R"({"kind":"edit","name":"write","rawInput":{"Path":"/w/a.txt","n":1},
      "locations":[{"path":"/w/a.txt"}],"content":[{"path":"/w/a.txt","newText":"x"}],"title":"T"})");
  struct Case {
    const char* update;
    bool changed;
  };
  const std::vector<Case> cases = {
      {R"({"locations":[{"path":"/w/a.txt"}]})", false},
      {R"({"locations":[{"path":"/w\\a.txt"}]})", true},
      {R"({"locations":[{"path":"/w/b.txt"}]})", true},
      {R"({"locations":[{"path":"/w//a.txt"}]})", true},
      {R"({"rawInput":{"n":1,"Path":"/w/a.txt"}})", false},
      {R"({"rawInput":{"Path":"/w/a.txt","n":1.0}})", true},
      {R"({"rawInput":null,"kind":null})", false},
      {R"({"kind":"read"})", true},
      {R"({"args":{}})", true},
      {R"({"content":[]})", false},
      {R"({"content":{"path":"/w/b.txt"}})", false},
      {R"({"content":[{"path":"/w/a.txt","newText":"y"}]})", true},
      {R"({"title":"Other","status":"completed"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_call_changed(reviewed, j(c.update)), c.changed) << c.update;
}

TEST(DescribeOperation, DescribableOnlyWithCompleteDetails) {
  struct Case {
    const char* state;
    bool describable;
  };
  const std::vector<Case> cases = {
      // edit: the diff names exactly the locations.
      {R"({"kind":"edit","locations":[{"path":"/w/a.txt"}],
           "content":[{"type":"diff","path":"/w/a.txt","oldText":"a","newText":"b"}]})", true},
      {R"({"kind":"edit","locations":[{"path":"/w/a.txt"}],"content":[{"path":"/w/a.txt","newText":"b"}]})",
       true},
      {R"({"kind":"edit","locations":[{"path":"/w/a.txt"},{"path":"/w/b.txt"}],
           "content":[{"path":"/w/a.txt","oldText":"a","newText":"b"}]})", false},
      {R"({"kind":"edit","locations":[{"path":"w/a.txt"}],"content":[{"path":"w/a.txt","newText":"b"}]})", false},
      {R"({"kind":"edit","locations":[{"path":"/w/a.txt"}],"content":[{"path":"/w/a.txt","oldText":"a"}]})", false},
      {R"({"kind":"edit","locations":[{"path":"/w/a.txt"}],
           "content":[{"path":"/w/a.txt","oldText":3,"newText":"b"}]})", false},
      {R"({"kind":"edit","locations":[{"path":"/w/a.txt"}],
           "content":[{"path":"/w\\a.txt","newText":"b"}]})", false},
      {R"({"kind":"edit","locations":[{"path":"/w/a.txt"}]})", false},
      // read, delete: every location an absolute path.
      {R"({"kind":"read","locations":[{"path":"/w/a.txt"}]})", true},
      {R"({"kind":"read","locations":[]})", false},
      {R"({"kind":"read","locations":[{"path":"a.txt"}]})", false},
      {R"({"kind":"delete","locations":[{"path":"/w/a.txt"},{"path":"/w/b"}]})", true},
      {R"({"kind":"delete","locations":[{"path":"/w/a.txt"},{}]})", false},
      // move, search.
      {R"({"kind":"move","locations":[{"path":"/w/a"}],"rawInput":{"source":"/w/a","destination":"/w/b"}})", true},
      {R"({"kind":"move","locations":[{"path":"/w/a"}],"rawInput":{"source":"/w/a","destination":"b"}})", false},
      {R"({"kind":"search","locations":[{"path":"/w"}],"rawInput":{"query":"main"}})", true},
      {R"({"kind":"search","locations":[{"path":"/w"}],"rawInput":{"query":" ","pattern":"*.cpp"}})", true},
      {R"({"kind":"search","locations":[{"path":"/w"}],"rawInput":{"query":" \u00A0"}})", false},
      // fetch: web URLs only.
      {R"({"kind":"fetch","rawInput":{"url":"https://example.com/a"}})", true},
      {R"({"kind":"fetch","rawInput":{"url":"HTTP://example.com/"}})", true},
      {R"({"kind":"fetch","rawInput":{"url":"file:///etc/passwd"}})", false},
      {R"({"kind":"fetch","rawInput":{"url":"ftp://example.com/"}})", false},
      {R"({"kind":"fetch","rawInput":{"url":"example.com"}})", false},
      // execute.
      {R"({"kind":"execute","rawInput":{"command":"make"}})", true},
      {R"({"kind":"execute","rawInput":{"command":" \t"}})", false},
      {R"({"kind":"execute","rawInput":{"command":"","command_line":"make"}})", true},
      {R"({"kind":"execute","name":"run_command","rawInput":{"CommandLine":"make"}})", true},
      {R"({"kind":"execute","name":"run_command","rawInput":{"CommandLine":"make"},"args":{"CommandLine":"make"}})",
       true},
      {R"({"kind":"execute","name":"run_command","rawInput":{"CommandLine":"make"},"args":{"CommandLine":"rm"}})",
       false},
      {R"({"kind":"execute","name":"other","rawInput":{"CommandLine":"make"}})", false},
      // other kinds.
      {R"({"kind":"think"})", false},
      {R"({"kind":"Read","locations":[{"path":"/w/a.txt"}]})", false},
  };
  for (const auto& c : cases) {
    auto review = describe_acp_operation(j(c.state));
    EXPECT_EQ(outcome(review), c.describable ? "" : kUndescribable) << c.state;
  }
  EXPECT_EQ(outcome(describe_acp_operation(j(R"({"locations":[{"path":"/w/a"}]})"))),
            "Antigravity did not describe the operation to approve.");
}

TEST(DescribeOperation, TitleAndIndentedDetails) {
  auto review = describe_acp_operation(j(R"({"rawInput":{"command":"ls","b":[],"a":{}},"kind":"execute",
                                             "title":"caf\u00e9 \"x\""})"));
  ASSERT_TRUE(review) << review.error();
  EXPECT_EQ(review->title, "Antigravity \xC2\xB7 Review execute operation");
  EXPECT_EQ(review->details,
            "{\n"
            "  \"kind\": \"execute\",\n"
            "  \"rawInput\": {\n"
            "    \"a\": {},\n"
            "    \"b\": [],\n"
            "    \"command\": \"ls\"\n"
            "  },\n"
            "  \"title\": \"caf\xC3\xA9 \\\"x\\\"\"\n"
            "}");
}

TEST(DescribeOperation, DetailsUpTo32768Bytes) {
  // {\n  "kind": "execute",\n  "rawInput": {\n    "command": "<c>"\n  }\n}
  const std::size_t frame =
      std::string("{\n  \"kind\": \"execute\",\n  \"rawInput\": {\n    \"command\": \"\"\n  }\n}").size();
  for (std::size_t size : {std::size_t{32768}, std::size_t{32769}}) {
    JsonValue state = {{"kind", "execute"}, {"rawInput", {{"command", std::string(size - frame, 'x')}}}};
    auto review = describe_acp_operation(state);
    EXPECT_EQ(outcome(review), size == 32768 ? "" : "Antigravity's requested operation is too large to review safely.");
    if (review) {
      EXPECT_EQ(review->details.size(), 32768u);
    }
  }
}

TEST(PermissionOptions, PicksTheOneTimeOptions) {
  struct Case {
    std::string options;
    std::string failure;  // "" gives allow "a", reject "r"
  };
  auto opt = [](const char* id, const char* kind) {
    return std::string(R"({"optionId":")") + id + R"(","name":"n","kind":")" + kind + "\"}";
  };
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += (i ? "," : "") + opt(std::to_string(i).c_str(), "allow_always");
  const std::vector<Case> cases = {
      {"[" + opt("a", "allow_once") + "," + opt("r", "reject_once") + "," + opt("x", "allow_always") + "]", ""},
      {"[" + opt("x", "reject_always") + "," + opt("r", "reject_once") + "," + opt("a", "allow_once") + "]", ""},
      {"[]", "Antigravity sent invalid permission options."},
      {"{}", "Antigravity sent invalid permission options."},
      {"[" + seventeen + "]", "Antigravity sent invalid permission options."},
      {"[" + opt("a", "allow_once") + "," + opt("a", "reject_once") + "]", "Antigravity repeated a permission option."},
      {"[" + opt("a", "allow_once") + "," + opt("a", "allow_always") + "]", "Antigravity repeated a permission option."},
      {"[" + opt("a", "allow_once") + "," + opt("b", "allow_once") + "]", "Antigravity sent ambiguous permission options."},
      {"[" + opt("a", "allow_once") + "," + opt("b", "deny") + "]", "Antigravity sent ambiguous permission options."},
      {"[" + opt("a", "allow_once") + R"(,{"optionId":"b"}])", "Antigravity sent ambiguous permission options."},
      {"[" + opt("a", "allow_once") + R"(,{"optionId":"","kind":"reject_once"}])",
       "Antigravity sent an invalid permission option."},
      {R"([{"optionId":5,"kind":"allow_once"}])", "Antigravity sent an invalid permission option."},
      {"[" + opt("r", "reject_once") + "," + opt("x", "allow_always") + "]", "Antigravity did not offer one-time approval."},
      {"[" + opt("a", "allow_once") + "]", "Antigravity did not offer one-time rejection."},
  };
  for (const auto& c : cases) {
    auto choice = parse_permission_options(JsonValue{{"options", j(c.options.c_str())}});
    EXPECT_EQ(outcome(choice), c.failure) << c.options;
    if (choice) {
      EXPECT_EQ(choice->allow_option_id, "a");
      EXPECT_EQ(choice->reject_option_id, "r");
    }
  }
  EXPECT_EQ(outcome(parse_permission_options(j("{}"))), "Antigravity sent invalid permission options.");
}

TEST(SessionChecks, ModeOptions) {
  struct Case {
    const char* options;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"null", false},
      {"[]", false},
      {R"([{"id":"mode","currentValue":"default"}])", false},
      {R"([{"id":"model","currentValue":"fast"},{"category":"other","currentValue":"x"}])", false},
      {R"([{"category":"mode","id":"m2","currentValue":"plan"}])", true},
      {R"([{"id":"mode"}])", true},
      {R"([{"id":"mode","currentValue":0}])", true},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_option_changed(j(c.options)), c.changed) << c.options;
}

TEST(SessionChecks, ErrorTexts) {
  const std::string sign_in = "Antigravity requires sign-in. Run agy interactively on this computer, then retry.";
  const std::string generic =
      "Antigravity could not complete the ACP request. Check its sign-in, permissions, or CLI version.";
  struct Case {
    const char* response;
    const std::string& text;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"error":{"code":-32000,"message":"x: Authentication required."}})", sign_in},
      {R"({"id":1,"error":{"code":-32000,"message":"Forbidden"}})", generic},
      {R"({"id":1,"error":{"code":-32001,"message":"Authentication required"}})", generic},
      {R"({"id":1,"error":{"code":-32000.0,"message":"Authentication required"}})", generic},
      {R"({"id":1,"error":"Authentication required"})", generic},
  };
  for (const auto& c : cases) EXPECT_EQ(acp_error_text(j(c.response)), c.text) << c.response;
}

TEST(SessionChecks, TrailingActivity) {
  struct Case {
    const char* message;
    bool harmless;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"usage_update","used":1}}})",
       true},
      {R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"available_commands_update"}}})",
       true},
      {R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"session_info_update"}}})",
       true},
      {R"({"jsonrpc":"2.0","id":null,"method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"usage_update"}}})",
       false},
      {R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk"}}})",
       false},
      {R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s2","update":{"sessionUpdate":"usage_update"}}})",
       false},
      {R"({"method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"usage_update"}}})", false},
      {R"({"jsonrpc":"2.0","method":"session/other","params":{"sessionId":"s1","update":{"sessionUpdate":"usage_update"}}})",
       false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    auto r = check_trailing_activity(j(c.message), "s1");
    EXPECT_EQ(outcome(r), c.harmless ? "" : std::string(kTrailingActivity)) << c.message;
  }
}

}  // namespace
}  // namespace tidewell::antigravity
