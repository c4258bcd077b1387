/*
 * Tests the saved state record: write_persisted turns a Persisted value into JSON text and
 * read_persisted_json reads it back under strict rules. A fully filled record must write exactly
 * the golden file's text and read back equal; damaged, repeated, mistyped or too deeply nested
 * input is refused, often with a message naming the field. Members left out take defaults, object
 * and fixed-length array forms both read, unknown members are accepted but dropped on the next
 * write, and a path that is not valid UTF-8 makes writing fail without touching the output.
 */
#include "model/persisted.h"

#include "model/api_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tidewell::model {
namespace {

// Fills each settings field with a non-default value, including a label with quotes, so the golden
// text covers escaping and each member's written form.
Config full_config(std::string name) {
  Config c = default_config();
  c.api_root = "https://tidewell.test/api";
  c.name = std::move(name);
  c.workspaces = {{"ws-1", "Web \"shop\"", "/home/ana/shop"}, {"ws-2", "Tools", "/srv/tools"}};
  c.codex_path = "/usr/local/bin/codex";
  c.codex_model = "gpt-5";
  c.claude_path = "/opt/claude/claude";
  c.antigravity_path = "/opt/antigravity/antigravity";
  c.auto_approve_agents = {"antigravity", "codex"};
  c.automatic_updates = false;
  c.allow_remote_project_search = true;
  c.project_search_roots = {"/home/ana/src"};
  c.include_recent_project_workspaces = true;
  c.paused = false;
  return c;
}

// API root, credential id and device id, shared so every nested scope in the full record holds the
// same values.
CatalogScope scope() { return {"https://tidewell.test/api", "0b9f5d0e-3c1a-4f6e-9a52-2f1d7c1e8a10", "dev-7"}; }

// One catalog entry; the optional workspace id lets the full record hold entries both with and
// without it.
CatalogProject project(std::string id, std::optional<std::string> workspace) {
  return {std::move(id), "Shop", "/home/ana/shop", "configured", std::move(workspace)};
}

// Every optional member is set, the sequence is at its maximum and the name holds a tab and a
// non-ASCII letter, so one golden file covers each member's present form.
Persisted full_state() {
  Persisted s;
  s.config = full_config("Ana's desk\tå");
  s.pairing = Pairing{"pair-1", "A1B2C3D4E5", "2030-01-02T03:04:05Z", scope().credential_id, "dev-7"};
  s.pending_claim = "5d7c1c8e-90ab-4cde-8f01-23456789abcd";
  s.receipt = Receipt{"task-9", "claim-token"};
  s.pending_report = Report{"claim-token", "failed", "partial\noutput", "The agent stopped."};
  s.last_agent_session = SavedAgentSession{"task-8", "Tidewell · Fix it", "sess-1", "/opt/claude/claude",
                                           "/home/ana/shop"};
  s.project_catalog = {project("p-1", "ws-1"), project("p-2", std::nullopt)};
  s.project_catalog_scope = scope();
  s.project_catalog_sync = CatalogSync{"op-1", kMaxCatalogSequence, {project("p-1", "ws-1")}, scope()};
  s.project_catalog_sequence = kMaxCatalogSequence;
  s.pending_project_search_report = PendingSearchReport{
      "search-3", scope(), full_config("Search settings"),
      SearchReport{"completed", {project("p-3", std::nullopt)}, {"Skipped /mnt: unreadable."}, true, std::nullopt}};
  return s;
}

std::string golden() {
  // The directory comes from a macro; if the file cannot be opened the text is empty, which the
  // first test reports as a missing golden file.
  std::ifstream in(std::string(TIDEWELL_TEST_DATA_DIR) + "/persisted_full.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();  // the file ends with a line break
  return s;
}

// A write error is recorded as a test failure, not an abort, and whatever out holds is still
// returned.
std::string write(const Persisted& s) {
  std::string out;
  auto r = write_persisted(s, out);
  EXPECT_TRUE(r.ok()) << r.error();
  return out;
}

// The smallest settings object that reads: the four members the reader requires, as the
// missing-field rows below confirm.
constexpr const char* kConfig = R"({"apiRoot":"https://a.test","name":"n","workspaces":[],"paused":true})";

// Wraps kConfig as the config member and puts rest inside the same object, so a non-empty rest
// must start with a comma.
std::string with_config(const std::string& rest) { return std::string(R"({"config":)") + kConfig + rest + "}"; }

TEST(Persisted, FullRecordWritesTheGoldenTextAndReadsBackEqual) {
  const Persisted state = full_state();
  const std::string text = golden();
  ASSERT_FALSE(text.empty()) << "golden file missing";
  // The writer's bytes must equal the golden text, and reading that text must rebuild the same
  // record.
  EXPECT_EQ(write(state), text);

  auto back = read_persisted_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, state);
}

TEST(Persisted, RefusesDamagedFiles) {
  struct Case {
    const char* name;
    std::string text;
    std::string message_part = "";
  };
  // One level past the 127 accepted below, so reading fails with the recursion-limit message.
  std::string deep = std::string(127, '[') + std::string(127, ']');  // 128 levels with the state object
  // Sequences follow read_u64's rules; null is refused where a value is expected, even for members
  // that default when absent; array forms must have their exact length (Report 4, Config 13); and
  // each supported agent may be listed once, spelled exactly.
  const Case cases[] = {
      {"repeated receipt", with_config(R"(,"receipt":null,"receipt":null)"), "duplicate field `receipt`"},
      {"Config spelled with a capital", std::string(R"({"Config":)") + kConfig + "}", "missing field `config`"},
      {"byte-order mark", "\xEF\xBB\xBF" + with_config("")},
      {"trailing x", with_config("") + "x"},
      {"empty file", ""},
      {"sequence -1", with_config(R"(,"projectCatalogSequence":-1)")},
      {"sequence 1.0", with_config(R"(,"projectCatalogSequence":1.0)")},
      {"sequence 1e3", with_config(R"(,"projectCatalogSequence":1e3)")},
      {"sequence 2^64", with_config(R"(,"projectCatalogSequence":18446744073709551616)")},
      {"sequence null", with_config(R"(,"projectCatalogSequence":null)")},
      {"catalog null", with_config(R"(,"projectCatalog":null)")},
      {"config null", R"({"config":null})"},
      {"scope without deviceId", with_config(R"(,"projectCatalogScope":{"apiRoot":"a","credentialId":"c"})"),
       "missing field `deviceId`"},
      {"scope with null deviceId",
       with_config(R"(,"projectCatalogScope":{"apiRoot":"a","credentialId":"c","deviceId":null})")},
      {"report array of 3", with_config(R"(,"receipt":["t","c"],"pendingReport":["c","failed",""])"),
       "invalid length 3, expected struct Report with 4 elements"},
      {"report array of 5", with_config(R"(,"receipt":["t","c"],"pendingReport":["c","failed","",null,null])")},
      {"config array of 12", R"({"config":["https://a","n",[],null,null,null,null,[],true,false,[],false]})",
       "expected struct Config with 13 elements"},
      {"autoApproveAgents codex twice",
       R"({"config":{"apiRoot":"a","name":"n","workspaces":[],"paused":true,"autoApproveAgents":["codex","codex"]}})",
       "Choose each supported agent at most once for automatic approval."},
      {"autoApproveAgents Codex",
       R"({"config":{"apiRoot":"a","name":"n","workspaces":[],"paused":true,"autoApproveAgents":["Codex"]}})"},
      {"autoApproveAgents of four",
       R"({"config":{"apiRoot":"a","name":"n","workspaces":[],"paused":true,"autoApproveAgents":["codex","claude","antigravity","codex"]}})"},
      {"config without paused", R"({"config":{"apiRoot":"a","name":"n","workspaces":[]}})",
       "missing field `paused`"},
      {"config without apiRoot", R"({"config":{"name":"n","workspaces":[],"paused":true}})",
       "missing field `apiRoot`"},
      {"config without name", R"({"config":{"apiRoot":"a","workspaces":[],"paused":true}})", "missing field `name`"},
      {"config without workspaces", R"({"config":{"apiRoot":"a","name":"n","paused":true}})",
       "missing field `workspaces`"},
      {"projectSearchRoots null",
       R"({"config":{"apiRoot":"a","name":"n","workspaces":[],"paused":true,"projectSearchRoots":null}})"},
      {"automaticUpdates null",
       R"({"config":{"apiRoot":"a","name":"n","workspaces":[],"paused":true,"automaticUpdates":null}})"},
      {"task folder without label",
       R"({"config":{"apiRoot":"a","name":"n","workspaces":[{"id":"w","path":"/w"}],"paused":true}})",
       "missing field `label`"},
      {"name repeated in the settings",
       R"({"config":{"apiRoot":"a","name":"n","name":"m","workspaces":[],"paused":true}})"},
      {"receipt with TaskId", with_config(R"(,"receipt":{"TaskId":"t","claimToken":"c"})"),
       "missing field `taskId`"},
      {"session executable a number",
       with_config(R"(,"lastAgentSession":{"taskId":"t","title":null,"sessionId":"s","executable":1,"workspace":"/w"})")},
      {"catalog project array of 4", with_config(R"(,"projectCatalog":[["i","n","/p","folder"]])")},
      {"search report without truncated",
       with_config(R"(,"pendingProjectSearchReport":{"searchId":"s","scope":["a","c","d"],"config":)" +
                   std::string(kConfig) + R"(,"report":{"status":"failed","projects":[],"warnings":[]}})")},
      {"state array of 2", std::string("[") + kConfig + ",null]"},
      {"state array of 12", std::string("[") + kConfig + ",null,null,null,null,null,[],null,null,0,null,null]"},
      {"a string", R"("config")"},
      {"128 levels of nesting", with_config(R"(,"extra":)" + deep), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    auto r = read_persisted_json(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    // An empty message_part is always found, so rows without one only check that reading fails.
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST(Persisted, AcceptsWhatTheRulesAllow) {
  // 126 brackets plus the state object make 127 levels, the deepest the reader accepts.
  std::string deep = std::string(126, '[') + std::string(126, ']');  // 127 levels with the state object
  struct Case {
    const char* name;
    std::string text;
  };
  // Accepted rows show the limits: the largest 64-bit sequence, a 13-value settings array, the
  // state array cut to five values, a trailing CRLF, and optional members left out or null.
  const Case cases[] = {
      {"only the settings", with_config("")},
      {"largest sequence", with_config(R"(,"projectCatalogSequence":18446744073709551615)")},
      {"settings as a 13-value array",
       R"({"config":["https://a.test","n",[],null,null,null,null,[],true,false,[],false,true]})"},
      {"state array of its first five", std::string("[") + kConfig + ",null,null,null,null]"},
      {"trailing line break", with_config("") + "\r\n"},
      {"127 levels of nesting", with_config(R"(,"extra":)" + deep)},
      {"pairing null", with_config(R"(,"pairing":null)")},
      {"catalog project without workspaceId",
       with_config(R"(,"projectCatalog":[{"id":"i","name":"n","path":"/p","source":"folder"}])")},
      {"search report without error",
       with_config(R"(,"pendingProjectSearchReport":{"searchId":"s","scope":["a","c","d"],"config":)" +
                   std::string(kConfig) + R"(,"report":{"status":"failed","projects":[],"warnings":[],"truncated":false}})")},
  };
  for (const auto& c : cases) {
    auto r = read_persisted_json(c.text);
    EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error());
  }
}

TEST(Persisted, MissingMembersTakeTheirDefaults) {
  // Only the four required settings members are given, so the result must equal a default
  // Persisted with just the API root and name set.
  auto r = read_persisted_json(with_config(""));
  ASSERT_TRUE(r.ok()) << r.error();
  Persisted expected;
  expected.config.api_root = "https://a.test";
  expected.config.name = "n";
  EXPECT_EQ(*r, expected);
  // These pin the defaults themselves, since the equality above would still pass if Persisted's
  // own defaults and the reader's changed together.
  EXPECT_TRUE(r->config.automatic_updates);
  EXPECT_FALSE(r->config.allow_remote_project_search);
  EXPECT_FALSE(r->config.include_recent_project_workspaces);
  EXPECT_EQ(r->project_catalog_sequence, 0u);

  // Four nulls after the settings in the array form read to the same record as the object form.
  auto array_form = read_persisted_json(std::string("[") + kConfig + ",null,null,null,null]");
  ASSERT_TRUE(array_form.ok());
  EXPECT_EQ(*array_form, *r);
}

TEST(Persisted, UnknownMembersAreGoneAfterTheNextWrite) {
  // Unknown members sit at the top level, in settings, in a workspace and in the pairing, some
  // holding nested arrays and objects, and all must be skipped whole.
  auto r = read_persisted_json(
      R"({"theme":[{"a":[1,{"b":null}]}],"config":{"apiRoot":"https://a.test","name":"n","workspaces":[)"
      R"({"id":"w","label":"W","path":"/w","colour":"red"}],"paused":true,"theme":"dark"},)"
      R"("pairing":{"pairingId":"p","code":"c","expiresAt":"e","credentialId":"id","note":1}})");
  ASSERT_TRUE(r.ok()) << r.error();
  // The rewrite lists every known member in a fixed order, with null, an empty list or the default
  // for each one absent from the input, such as the pairing's deviceId.
  EXPECT_EQ(write(*r),
            R"({"config":{"apiRoot":"https://a.test","name":"n","workspaces":[{"id":"w","label":"W","path":"/w"}],)"
            R"("codexPath":null,"codexModel":null,"claudePath":null,"antigravityPath":null,"autoApproveAgents":[],)"
            R"("automaticUpdates":true,"allowRemoteProjectSearch":false,"projectSearchRoots":[],)"
            R"("includeRecentProjectWorkspaces":false,"paused":true},)"
            R"("pairing":{"pairingId":"p","code":"c","expiresAt":"e","credentialId":"id","deviceId":null},)"
            R"("pendingClaim":null,"receipt":null,"pendingReport":null,"lastAgentSession":null,"projectCatalog":[],)"
            R"("projectCatalogScope":null,"projectCatalogSync":null,"projectCatalogSequence":0,)"
            R"("pendingProjectSearchReport":null})");
}

TEST(Persisted, APathWithoutUnicodeFormCannotBeWritten) {
  // A lone byte 0xE9 is not valid UTF-8, so any path holding it cannot be written as JSON text.
  const std::filesystem::path bad("/home/ana/caf\xE9");  // Latin-1, not UTF-8
  // Each call changes one path in a full record and checks that writing fails with the path
  // message and leaves out as it was.
  auto with_bad_path = [&](auto change) {
    Persisted s = full_state();
    change(s);
    std::string out = "previous";
    auto r = write_persisted(s, out);
    EXPECT_FALSE(r.ok());
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
    }
    EXPECT_EQ(out, "previous");
  };
  // The bad path is placed in settings, in optional settings, in a list of roots, in the last
  // session, in the pending sync's projects and in the nested search settings, and every one must
  // stop the write.
  with_bad_path([&](Persisted& s) { s.config.workspaces[1].path = bad; });
  with_bad_path([&](Persisted& s) { s.config.claude_path = bad; });
  with_bad_path([&](Persisted& s) { s.config.project_search_roots.push_back(bad); });
  with_bad_path([&](Persisted& s) { s.last_agent_session->workspace = bad; });
  with_bad_path([&](Persisted& s) { s.project_catalog_sync->projects[0].path = bad; });
  with_bad_path([&](Persisted& s) { s.pending_project_search_report->config.workspaces[0].path = bad; });
}

TEST(Persisted, DefaultStateIsPausedWithDefaultSettings) {
  // The default state writes paused, with the default API root, a default computer name and no
  // pairing or pending work.
  Persisted s = default_persisted();
  EXPECT_EQ(write(s),
            R"({"config":{"apiRoot":"https://service.tidewell-cloud.example","name":"My computer","workspaces":[],)"
            R"("codexPath":null,"codexModel":null,"claudePath":null,"antigravityPath":null,"autoApproveAgents":[],)"
            R"("automaticUpdates":true,"allowRemoteProjectSearch":false,"projectSearchRoots":[],)"
            R"("includeRecentProjectWorkspaces":false,"paused":true},"pairing":null,"pendingClaim":null,)"
            R"("receipt":null,"pendingReport":null,"lastAgentSession":null,"projectCatalog":[],)"
            R"("projectCatalogScope":null,"projectCatalogSync":null,"projectCatalogSequence":0,)"
            R"("pendingProjectSearchReport":null})");
  // The default root is pinned by its length and must come back from validate_api_root unchanged,
  // so it is already in normalised form.
  EXPECT_EQ(kDefaultApiRoot.size(), 38u);
  EXPECT_EQ(validate_api_root(kDefaultApiRoot).value(), kDefaultApiRoot);
}

}  // namespace
}  // namespace tidewell::model
