/*
 * Exercises the command layer with no receiver behind it: the command table's size and name
 * lengths, argument checks against each spec, dispatch refusing unknown names and bad arguments
 * before any body or thread starts, the default bodies, the one-answer rule of a reply, and the
 * page bridge's JSON wrapping. Tasks gives each dispatched body a thread of its own, and Answers
 * collects what a CommandReply delivers so a test can wait for the first answer or count them all.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/page_bridge.h"
#include "model/config.h"

namespace tidewell::app {
namespace {

using model::JsonValue;

// Runs each task on a thread of its own and joins them all at the end.
struct Tasks {
  std::vector<std::thread> threads;
  // Each work item starts on a new thread at once, so bodies run side by side and none queues
  // behind another.
  TaskStarter starter() {
    return [this](std::function<void()> work) { threads.emplace_back(std::move(work)); };
  }
  // Joining here makes the end of a test wait for every body it started.
  ~Tasks() {
    for (auto& t : threads) t.join();
  }
};

// The answers of one invocation, kept for the test.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CommandAnswer> list;
  // Each answer is appended under the lock and wakes any waiter; keeping every answer, not only
  // the first, lets a test prove that one reply answered just once.
  CommandReply reply() {
    return CommandReply([this](CommandAnswer a) {
      std::lock_guard lock(mutex);
      list.push_back(std::move(a));
      changed.notify_all();
    });
  }
  // Waits up to 30 seconds for the first answer; past that it gives back a refusal reading "no
  // answer", so a missing answer fails an expectation instead of hanging the test.
  CommandAnswer wait() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return !list.empty(); });
    return list.empty() ? CommandAnswer{false, "no answer"} : list.front();
  }
};

// Finds a spec by exact name and throws on a miss, so a misspelt case fails loudly instead of
// checking some other command.
const CommandSpec& spec(std::string_view name) {
  for (const auto& s : command_table()) {
    if (s.name == name) return s;
  }
  throw std::logic_error("no such command");
}

// Exactly 21 entries, each name 9 to 21 characters long: "set_paused" has 10, and
// "share_project_catalog", the longest used here, has 21.
TEST(CommandTableTest, NamesTheTwentyOneCommandsWithinTheirLengths) {
  ASSERT_EQ(command_table().size(), 21u);
  for (const auto& s : command_table()) {
    EXPECT_GE(s.name.size(), 9u) << s.name;
    EXPECT_LE(s.name.size(), 21u) << s.name;
  }
}

TEST(CommandArgumentsTest, AreTypedByTheTableBeforeAnyBody) {
  std::string config;
  ASSERT_TRUE(model::write_config(model::default_config(), config).ok());
  // Writing the default config and parsing it back gives a complete settings object; a config
  // holding only apiRoot is refused as not a settings object.
  const JsonValue valid_config = JsonValue::parse(config);
  struct Case {
    std::string_view command;
    JsonValue arguments;
    const char* refusal;  // nullptr: accepted
  };
  // check_arguments gives an empty optional when it accepts, else the refusal sentence. The cases
  // show that extra arguments are accepted, that forSearch may be absent or null, that a missing
  // required argument is refused like a mistyped one, and that one non-string element spoils a
  // roots array.
  const Case cases[] = {
      {"set_paused", {{"paused", true}}, nullptr},
      {"set_paused", {{"paused", "true"}}, "The command set_paused needs the argument paused as a boolean."},
      {"set_paused", {{"paused", nullptr}}, "The command set_paused needs the argument paused as a boolean."},
      {"set_paused", JsonValue::object(), "The command set_paused needs the argument paused as a boolean."},
      {"set_paused", {{"paused", false}, {"config", valid_config}}, nullptr},
      {"answer_approval", {{"approve", true}}, "The command answer_approval needs the argument id as a string."},
      {"answer_approval", {{"id", "approval-1"}, {"approve", 1}},
       "The command answer_approval needs the argument approve as a boolean."},
      {"choose_folder", JsonValue::object(), nullptr},
      {"choose_folder", {{"forSearch", nullptr}}, nullptr},
      {"choose_folder", {{"forSearch", false}}, nullptr},
      {"choose_folder", {{"forSearch", 1}}, "The command choose_folder needs the argument forSearch as a boolean or null."},
      {"scan_projects", {{"roots", {"/home/a"}}, {"includeRecentWorkspaces", false}}, nullptr},
      {"scan_projects", {{"roots", {"/home/a", 7}}, {"includeRecentWorkspaces", false}},
       "The command scan_projects needs the argument roots as an array of strings."},
      {"share_project_catalog", {{"projectIds", JsonValue::array()}}, nullptr},
      {"save_settings", {{"config", valid_config}}, nullptr},
      {"save_settings", {{"config", {{"apiRoot", "https://x.example"}}}},
       "The command save_settings needs the argument config as a settings object."},
      {"receiver_state", {{"anything", 1}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.arguments.dump());
    auto refusal = check_arguments(spec(c.command), c.arguments);
    if (c.refusal == nullptr) {
      // The streamed sentence is evaluated only when the expectation fails, which is exactly when
      // the optional holds a value.
      EXPECT_FALSE(refusal) << *refusal;
    } else {
      EXPECT_EQ(refusal, c.refusal);
    }
  }
}

// Every body is replaced by one that counts its runs, so any body that runs shows up. The names
// are near misses by case, trailing space, a dropped or added letter, or emptiness: matching is
// exact.
TEST(DispatchTest, RunsNoBodyForAnUnknownNameOrRefusedArguments) {
  int bodies_run = 0;
  CommandBodies bodies = default_command_bodies();
  for (auto& [name, body] : bodies) {
    body = [&](const JsonValue&, CommandReply reply) {
      ++bodies_run;
      reply.value(nullptr);
    };
  }
  Tasks tasks;
  for (const char* name : {"Receiver_state", "receiver_state ", "receiver_stat", "", "stop_tas",
                           "share_project_catalogs"}) {
    Answers answers;
    EXPECT_FALSE(dispatch_command(name, JsonValue::object(), answers.reply(), bodies, tasks.starter())) << name;
  }
  Answers refused;
  // Refused arguments still count as a known command, so dispatch returns true and answers with a
  // refusal, yet no body runs and the starter is never called.
  EXPECT_TRUE(dispatch_command("set_paused", {{"paused", "true"}}, refused.reply(), bodies, tasks.starter()));
  EXPECT_FALSE(refused.wait().ok);
  EXPECT_EQ(bodies_run, 0);
  EXPECT_TRUE(tasks.threads.empty());
}

TEST(DispatchTest, AnswersThePlatformWordAndRefusesBodiesNotBuiltYet) {
  Tasks tasks;
  const CommandBodies bodies = default_command_bodies();
  for (const auto& s : command_table()) {
    Answers answers;
    // One object carrying every argument any spec requires passes each command's check, since
    // extra arguments are accepted.
    JsonValue arguments = {{"paused", true},          {"enabled", true},  {"taskId", "t"},
                           {"id", "i"},               {"approve", true},  {"agent", "codex"},
                           {"roots", JsonValue::array()}, {"includeRecentWorkspaces", true},
                           {"projectIds", JsonValue::array()}};
    if (s.name == "save_settings") continue;  // its body is not built yet either; its argument needs a whole config
    ASSERT_TRUE(dispatch_command(s.name, arguments, answers.reply(), bodies, tasks.starter())) << s.name;
    CommandAnswer answer = answers.wait();
    // Of the default bodies, only receiver_platform answers, with the JSON string "linux"; every
    // other refuses with kCommandUnavailable.
    if (s.name == "receiver_platform") {
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(answer.text, "\"linux\"");
    } else {
      EXPECT_FALSE(answer.ok) << s.name;
      EXPECT_EQ(answer.text, kCommandUnavailable) << s.name;
    }
  }
}

TEST(DispatchTest, NoBodyWaitsBehindAnother) {
  // The first body answers only once the second has run: both are answered
  // only when each runs on its own.
  std::promise<void> second_ran;
  std::shared_future<void> ran = second_ran.get_future().share();
  CommandBodies bodies = default_command_bodies();
  // This body answers only once the second body has run. If the two shared one thread it would
  // wait its full 30 seconds, never reply, and its dropped reply would answer with
  // kCommandUnanswered instead of "null".
  bodies["scan_agents"] = [ran](const JsonValue&, CommandReply reply) {
    if (ran.wait_for(std::chrono::seconds(30)) == std::future_status::ready) reply.value(nullptr);
  };
  bodies["receiver_state"] = [&second_ran](const JsonValue&, CommandReply reply) {
    reply.value(JsonValue::object());
    second_ran.set_value();
  };
  Tasks tasks;
  Answers first;
  Answers second;
  ASSERT_TRUE(dispatch_command("scan_agents", JsonValue::object(), first.reply(), bodies, tasks.starter()));
  ASSERT_TRUE(dispatch_command("receiver_state", JsonValue::object(), second.reply(), bodies, tasks.starter()));
  EXPECT_EQ(second.wait().text, "{}");
  EXPECT_EQ(first.wait().text, "null");
}

// A reply keeps only its first answer: refuse then value leaves the single answer "First.". A
// reply destroyed without answering delivers a refusal carrying kCommandUnanswered.
TEST(CommandReplyTest, AnswersOnceAndABodyThatDropsItsReplyStillAnswers) {
  Answers twice;
  {
    CommandReply reply = twice.reply();
    reply.refuse("First.");
    reply.value(1);
  }
  ASSERT_EQ(twice.list.size(), 1u);
  EXPECT_EQ(twice.list[0].text, "First.");

  Answers dropped;
  { CommandReply reply = dropped.reply(); }
  ASSERT_EQ(dropped.list.size(), 1u);
  EXPECT_FALSE(dropped.list[0].ok);
  EXPECT_EQ(dropped.list[0].text, kCommandUnanswered);
}

// The bridge reads a command name and optional args and wraps each answer as ok with value or not
// ok with error, escaping quotes in the sentence. A message without args is accepted for a command
// needing none, null args leave stop_task's taskId missing, and a non-string command, a duplicated
// key or broken JSON all get the same unreadable-command sentence.
TEST(PageBridgeTest, WrapsEveryAnswerForThePage) {
  CommandBodies bodies = default_command_bodies();
  bodies["stop_task"] = [](const JsonValue& arguments, CommandReply reply) {
    reply.refuse("Task " + arguments["taskId"].get<std::string>() + " is \"gone\".");
  };
  Tasks tasks;
  struct Case {
    std::string message;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"command":"receiver_platform","args":{}})", R"({"ok":true,"value":"linux"})"},
      {R"({"command":"receiver_platform"})", R"({"ok":true,"value":"linux"})"},
      {R"({"command":"stop_task","args":{"taskId":"t1"}})", R"({"ok":false,"error":"Task t1 is \"gone\"."})"},
      {R"({"command":"stop_task","args":null})",
       R"({"ok":false,"error":"The command stop_task needs the argument taskId as a string."})"},
      {R"({"command":"Receiver_state","args":{}})", R"({"ok":false,"error":"The receiver has no such command."})"},
      {R"({"command":7})", R"({"ok":false,"error":"The receiver could not read this command."})"},
      {R"({"command":"receiver_platform","command":"x"})",
       R"({"ok":false,"error":"The receiver could not read this command."})"},
      {"[", R"({"ok":false,"error":"The receiver could not read this command."})"},
  };
  for (const Case& c : cases) {
    std::promise<std::string> answered;
    answer_page_message(c.message, [&](std::string json) { answered.set_value(std::move(json)); }, bodies,
                        tasks.starter());
    auto answer = answered.get_future();
    // Asserting readiness first means a case whose callback never fires fails within 30 seconds
    // instead of blocking on get().
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.message;
    EXPECT_EQ(answer.get(), c.answer) << c.message;
  }
}

}  // namespace
}  // namespace tidewell::app
