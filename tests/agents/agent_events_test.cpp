/*
 * Tests the helpers that turn an agent's activity into events on a bounded channel. They cover
 * output appended within a 32768-byte cap at whole UTF-8 characters, approval requests registered
 * under limits with numbered ids, and text clipping. The Events helper holds both ends of a
 * channel made with kAgentEventCapacity: each test passes the sender to a helper and then drains
 * the receiver. Approval tests keep one PendingApprovals per run and show that numbering continues
 * across runs, that refusals take no number and that a closed receiver fails the send.
 */
#include "agents/agent_events.h"

#include <gtest/gtest.h>

namespace tidewell::agents {
namespace {

// The worker's end of a run's events, and the driver's.
struct Events {
  Events() {
    auto [out, in] = kit::make_channel<AgentEvent>(kAgentEventCapacity);
    sender = std::move(out);
    receiver = std::move(in);
  }
  // Drains only what is already queued; try_receive returns at once when nothing is there, so this
  // never blocks.
  std::vector<AgentEvent> taken() {
    std::vector<AgentEvent> all;
    while (auto event = receiver.try_receive()) all.push_back(std::move(*event));
    return all;
  }
  kit::Sender<AgentEvent> sender;
  kit::Receiver<AgentEvent> receiver;
};

// Approval ids are "approval-" followed by a decimal number; skipping those nine characters leaves
// the number.
std::uint64_t number_of(const std::string& approval_id) { return std::stoull(approval_id.substr(9)); }

TEST(AgentOutput, KeepsWholeCharactersWithinTheCapAndSendsWhatItKeeps) {
  struct Case {
    std::string name;
    std::string before;
    std::string piece;
    std::string appended;  // also the Output event's text; none when empty
  };
  // 32766 bytes leave room for two: "h" fits as byte 32767, while the two-byte é would reach
  // 32769, so it is dropped whole rather than split.
  std::string almost(32766, 'x');
  std::vector<Case> cases = {
      {"h fits, the é after it does not", almost, "h\xC3\xA9", "h"},
      {"the first character does not fit", std::string(32767, 'x'), "\xC3\xA9", ""},
      {"a full output takes nothing", std::string(32768, 'x'), "more", ""},
      {"an empty piece sends nothing", "", "", ""},
      {"a piece that fits", "ab", "c\xC3\xA9", "c\xC3\xA9"},
  };
  for (const auto& c : cases) {
    Events events;
    std::string live = c.before;
    // Dropping text is not an error: the append succeeds even when nothing is kept, and it sends
    // an Output event only when something was appended.
    ASSERT_TRUE(append_agent_output(live, c.piece, events.sender, {}).ok());
    EXPECT_EQ(live, c.before + c.appended) << c.name;
    auto sent = events.taken();
    if (c.appended.empty()) {
      EXPECT_TRUE(sent.empty()) << c.name;
    } else {
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(std::get<OutputEvent>(sent[0]).text, c.appended) << c.name;
    }
  }
}

TEST(AgentApprovals, RegistersWithinLimitsAndNumbersAcrossRuns) {
  Events events;
  PendingApprovals first_run;
  const std::string tiny = "t";
  // A title of exactly 32768 bytes is accepted; only longer text is refused, as the cases below
  // show.
  ASSERT_TRUE(register_approval(std::string(32768, 'a'), "d", 1, nullptr, first_run, events.sender, {}).ok());
  auto sent = events.taken();
  ASSERT_EQ(sent.size(), 1u);
  auto first = std::get<ApprovalEvent>(sent[0]).request;
  EXPECT_EQ(first.title.size(), 32768u);
  EXPECT_EQ(first.details, "d");
  EXPECT_EQ(first.id.substr(0, 9), "approval-");

  struct Case {
    std::string name;
    std::string title;
    std::string details;
    nlohmann::json id;
    std::string refusal;  // empty: registered
  };
  const std::string too_large = "The requested action is too large to review safely in the local approval window";
  const std::string duplicate = "Agent sent too many or duplicate approval requests";
  // Ids compare as JSON values: the number 1, the string "1", the float 1.0 and null are four
  // distinct ids, and only a second null counts as a duplicate.
  std::vector<Case> cases = {
      {"title over 32768 bytes", std::string(32769, 'a'), "d", 2, too_large},
      {"details over 32768 bytes", tiny, std::string(32769, 'a'), 2, too_large},
      {"the same number", tiny, tiny, 1, duplicate},
      {"the digit as text is another id", tiny, tiny, "1", ""},
      {"1.0 is another id", tiny, tiny, 1.0, ""},
      {"null", tiny, tiny, nullptr, ""},
      {"null again", tiny, tiny, nullptr, duplicate},
  };
  for (const auto& c : cases) {
    auto registered = register_approval(c.title, c.details, c.id, nullptr, first_run, events.sender, {});
    EXPECT_EQ(registered.ok() ? std::string() : registered.error(), c.refusal) << c.name;
  }
  // Refusals took no number: the next three follow the first.
  std::vector<std::uint64_t> numbers;
  // Three cases registered (the string "1", 1.0 and the first null), and their numbers follow
  // directly on the first request's.
  for (const auto& event : events.taken()) numbers.push_back(number_of(std::get<ApprovalEvent>(event).request.id));
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{number_of(first.id) + 1, number_of(first.id) + 2,
                                                 number_of(first.id) + 3}));

  // Withdrawn by a message without the member: only the null id goes.
  remove_resolved_approvals(first_run, nlohmann::json::object(), "requestId");
  EXPECT_EQ(first_run.size(), 3u);
  // The string "1" matches only the string id, so the number 1 and 1.0 stay, leaving two entries.
  remove_resolved_approvals(first_run, {{"requestId", "1"}}, "requestId");
  EXPECT_EQ(first_run.size(), 2u);

  // A later run goes on counting.
  PendingApprovals second_run;
  ASSERT_TRUE(register_approval(tiny, tiny, 1, nullptr, second_run, events.sender, {}).ok());
  // Numbering is shared across PendingApprovals lists: the first run took n through n+3, so the
  // next run's first request gets n+4.
  EXPECT_EQ(number_of(std::get<ApprovalEvent>(events.taken().at(0)).request.id), number_of(first.id) + 4);
}

TEST(AgentApprovals, HoldsAtMost32Open) {
  Events events;
  PendingApprovals pending;
  // Ids 0 to 31 fill the 32 places; a 33rd request with a new id gets the same refusal text as a
  // duplicate.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(register_approval("t", "d", i, nullptr, pending, events.sender, {}).ok());
  auto refused = register_approval("t", "d", 99, nullptr, pending, events.sender, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Agent sent too many or duplicate approval requests");
  // Resolving id 5 frees one place, so id 99 then fits.
  remove_resolved_approvals(pending, {{"requestId", 5}}, "requestId");
  EXPECT_TRUE(register_approval("t", "d", 99, nullptr, pending, events.sender, {}).ok());
}

TEST(AgentApprovals, AClosedListenerFailsTheSendAndKeepsTheEntry) {
  Events events;
  // Resetting the receiver closes the listener; the request is still recorded in pending even
  // though its event could not be sent.
  events.receiver.reset();
  PendingApprovals pending;
  auto sent = register_approval("t", "d", 1, nullptr, pending, events.sender, {});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "The local task listener closed");
  EXPECT_EQ(pending.size(), 1u);
  std::string live;
  EXPECT_EQ(append_agent_output(live, "x", events.sender, {}).error(), "The local task listener closed");
}

TEST(AgentText, ClipsAtCharacterBoundaries) {
  // 32767 ASCII bytes plus a two-byte character come to 32769, so the whole character is dropped
  // and 32767 bytes remain.
  EXPECT_EQ(clip_agent_text(std::string(32768, 'a')).size(), 32768u);
  EXPECT_EQ(clip_agent_text(std::string(32767, 'a') + "\xC3\xA9").size(), 32767u);
  EXPECT_EQ(clip_agent_text(""), "");
  std::string target(10, 'x');
  // A limit of 13 on a 10-byte target leaves 3 bytes: "ab" takes 2 and é would need 2 more, so
  // only "ab" is appended and returned. A target already over the limit takes nothing.
  EXPECT_EQ(append_within_limit(target, "ab\xC3\xA9", 13), "ab");
  EXPECT_EQ(target, std::string(10, 'x') + "ab");
  std::string over(20, 'x');
  EXPECT_EQ(append_within_limit(over, "a", 13), "");
}

}  // namespace
}  // namespace tidewell::agents
