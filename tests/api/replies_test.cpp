/*
 * Checks the reply parsers against JSON texts. Each table case parses its text, with a repeated
 * member keeping its last value, and hands the result to one parser wrapped as a yes-or-no reader.
 * It then compares that answer with the expected acceptance, under a trace that names the case.
 * The cases show records read either from objects by exact, case-sensitive member name or from
 * positional arrays of limited length. The second test checks the values that absent members and
 * array nulls take.
 */
#include "api/replies.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tidewell::api {
namespace {

using model::JsonValue;

// A text that fails to parse adds a failure without stopping the test and yields a
// default-constructed JsonValue. The case still runs, and its parser verdict is checked too.
JsonValue json(std::string_view text) {
  auto value = model::parse_json(text, {.duplicates = model::DuplicateNames::keep_last});
  if (!value) ADD_FAILURE() << "bad test JSON: " << text;
  return value.ok() ? std::move(value).value() : JsonValue();
}

// Wraps parsers of different record types as one predicate type so they can share a table. The
// parser is copied into the lambda, and the parsed record is thrown away.
template <class Parse>
std::function<bool(const JsonValue&)> reads(Parse parse) {
  return [parse](const JsonValue& value) { return parse(value).ok(); };
}

// Left without its closing brace: task_with appends one member and the brace, and the minimal case
// appends just the brace. The table shows that these five members are enough for a task.
constexpr const char* kMinimalTask =
    R"({"id":"t","agent":"codex","workspaceId":"w","prompt":"p","status":"running")";

std::string task_with(std::string_view member) {
  return std::string(kMinimalTask) + "," + std::string(member) + "}";
}

TEST(ReplyRecords, ReadOrRefuseByTheirRules) {
  const auto task = reads(model::parse_task);
  const auto poll = reads(parse_poll);
  const auto claimed = reads(parse_claimed);
  const auto ack = reads(parse_catalog_ack);
  const auto search = reads(parse_project_search);
  const auto next = reads(parse_next_project_search);
  const auto pair = reads(parse_pair_response);
  // Both heads stop open at their last member. ack_head ends at sequence, so a case appends the
  // number and the brace; ack_projects ends at projects, so a case appends the list.
  const std::string ack_head = R"({"operationId":"op","catalogRevision":1,"projects":[],"sequence":)";
  const std::string ack_projects = R"({"operationId":"op","catalogRevision":1,"sequence":1,"projects":)";

  struct Case {
    const char* name;
    std::function<bool(const JsonValue&)> read;
    std::string text;
    bool ok;
  };
  // In this table, a null is taken for some optional task members (error, claimToken) but refused
  // for others (title, output, saveAgentHistory, cancelRequested). Task arrays of 7 and 11
  // elements read, while 6 and 12 do not. A sequence must be a whole number that fits in 64
  // unsigned bits, so 18446744073709551615 reads, but one more, -1, 1.0, 1e2 and "1" are refused.
  // claimed and next accept an absent or null record but refuse one that does not read.
  const std::vector<Case> cases = {
      {"task, minimal", task, std::string(kMinimalTask) + "}", true},
      {"task, title null", task, task_with(R"("title":null)"), false},
      {"task, output null", task, task_with(R"("output":null)"), false},
      {"task, error null", task, task_with(R"("error":null)"), true},
      {"task, claim token null", task, task_with(R"("claimToken":null)"), true},
      {"task, saveAgentHistory null", task, task_with(R"("saveAgentHistory":null)"), false},
      {"task, cancelRequested null", task, task_with(R"("cancelRequested":null)"), false},
      {"task, cancelRequested as text", task, task_with(R"("cancelRequested":"true")"), false},
      {"task, empty status", task, R"({"id":"t","agent":"a","workspaceId":"w","prompt":"p","status":""})",
       true},
      {"task, without status", task, R"({"id":"t","agent":"a","workspaceId":"w","prompt":"p"})", false},
      {"task, id a number", task, R"({"id":1,"agent":"a","workspaceId":"w","prompt":"p","status":"s"})",
       false},
      {"task, ID in capitals", task, R"({"ID":"t","agent":"a","workspaceId":"w","prompt":"p","status":"s"})",
       false},
      {"task, other members skipped", task, task_with(R"("pairingId":null,"deep":{"a":[1,{"b":2}]})"), true},
      {"task, array of 7", task, R"(["t","","a","w","p",true,"s"])", true},
      {"task, array of 11", task, R"(["t","","a","w","p",true,"s","o",null,false,null])", true},
      {"task, array of 6", task, R"(["t","","a","w","p",true])", false},
      {"task, array of 12", task, R"(["t","","a","w","p",true,"s","o",null,false,null,1])", false},
      {"task, null in a required place", task, R"(["t",null,"a","w","p",true,"s"])", false},
      {"task, null", task, "null", false},
      {"task, text", task, R"("t")", false},
      {"poll, status only", poll, R"({"status":"pending"})", true},
      {"poll, without status", poll, R"({"deviceId":"d"})", false},
      {"poll, Status in capitals", poll, R"({"Status":"paired"})", false},
      {"poll, array of 2", poll, R"(["paired",null])", false},
      {"poll, array of 3", poll, R"(["paired",null,null])", true},
      {"poll, device id a number", poll, R"({"status":"paired","deviceId":7})", false},
      {"claimed, task null", claimed, R"({"task":null})", true},
      {"claimed, empty object", claimed, "{}", true},
      {"claimed, null", claimed, "null", false},
      {"claimed, true", claimed, "true", false},
      {"claimed, array", claimed, R"([null])", true},
      {"claimed, task unfit", claimed, R"({"task":{"id":"t"}})", false},
      {"claimed, task as array", claimed, R"({"task":["t","","a","w","p",true,"s"]})", true},
      {"ack, sequence 0", ack, ack_head + "0}", true},
      {"ack, sequence 2^64-1", ack, ack_head + "18446744073709551615}", true},
      {"ack, sequence 2^64", ack, ack_head + "18446744073709551616}", false},
      {"ack, sequence -1", ack, ack_head + "-1}", false},
      {"ack, sequence 1.0", ack, ack_head + "1.0}", false},
      {"ack, sequence 1e2", ack, ack_head + "1e2}", false},
      {"ack, sequence as text", ack, ack_head + R"("1"})", false},
      {"ack, projects null", ack, ack_projects + "null}", false},
      {"ack, a null project", ack, ack_projects + "[null]}", false},
      {"ack, project without workspace", ack,
       ack_projects + R"([{"id":"p","name":"n","path":"/p","source":"folder"}])" + "}", true},
      {"ack, project as array", ack, ack_projects + R"([["p","n","/p","folder",null]])" + "}", true},
      {"ack, array of 4", ack, R"(["op",1,2,[]])", true},
      {"ack, without revision", ack, R"({"operationId":"op","sequence":1,"projects":[]})", false},
      {"search, any status and id", search, R"({"id":"a b","deviceId":"d","query":"q","status":"done"})",
       true},
      {"search, without query", search, R"({"id":"s","deviceId":"d","status":"queued"})", false},
      {"search, array of 4", search, R"(["s","d","q","queued"])", true},
      {"next, empty object", next, "{}", true},
      {"next, search null", next, R"({"search":null})", true},
      {"next, search without query", next, R"({"search":{"id":"s","deviceId":"d","status":"queued"}})",
       false},
      {"next, search as array", next, R"({"search":["s","d","q","queued"]})", true},
      {"pair, all members", pair, R"({"pairingId":"i","code":"c","pairingToken":"t","expiresAt":"e"})", true},
      {"pair, without code", pair, R"({"pairingId":"i","pairingToken":"t","expiresAt":"e"})", false},
      {"pair, array of 4", pair, R"(["i","c","t","e"])", true},
      {"pair, array of 3", pair, R"(["i","c","t"])", false},
  };
  // EXPECT rather than ASSERT keeps every case running, and the trace names the case in any
  // failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(json(c.text)), c.ok);
  }
}

TEST(ReplyRecords, MissingMembersTakeTheirDefaults) {
  auto task = model::parse_task(json(std::string(kMinimalTask) + "}"));
  ASSERT_TRUE(task.ok());
  // The minimal object yields empty text for the absent title and the eighth field, true in the
  // sixth place, false in the tenth, and nullopt for the ninth and eleventh.
  EXPECT_EQ(*task, (model::Task{"t", "", "codex", "w", "p", true, "running", "", std::nullopt, false,
                                std::nullopt}));

  // A seven-element array gives the sixth place itself, so false here replaces the default true,
  // and the remaining places take their defaults.
  task = model::parse_task(json(R"(["t","Title","claude","w","p",false,"running"])"));
  ASSERT_TRUE(task.ok());
  EXPECT_EQ(*task, (model::Task{"t", "Title", "claude", "w", "p", false, "running", "", std::nullopt, false,
                                std::nullopt}));

  // Nulls in the array's optional places read as absent.
  auto poll = parse_poll(json(R"(["paired",null,null])"));
  ASSERT_TRUE(poll.ok());
  EXPECT_EQ(poll->status, "paired");
  EXPECT_FALSE(poll->device_id.has_value());
  EXPECT_FALSE(poll->expires_at.has_value());

  // Members may come in any order. The largest 64-bit sequence keeps its exact value, and a
  // project without a workspace gets nullopt in its fifth place.
  auto ack = parse_catalog_ack(json(
      R"({"projects":[{"id":"p","name":"n","path":"/p","source":"folder"}],"sequence":18446744073709551615,)"
      R"("catalogRevision":0,"operationId":"op"})"));
  ASSERT_TRUE(ack.ok());
  EXPECT_EQ(ack->sequence, 18446744073709551615u);
  EXPECT_EQ(ack->projects, (std::vector<model::CatalogProject>{{"p", "n", "/p", "folder", std::nullopt}}));

  // The outer array holds one element: the search itself, written as a four-element array.
  auto next = parse_next_project_search(json(R"([["s","d","q","queued"]])"));
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(next->search.has_value());
  EXPECT_EQ(next->search->query, "q");
}

}  // namespace
}  // namespace tidewell::api
