/*
 * Checks the small model records used for configuration, connections, catalogs and service
 * requests. It covers path comparison, config equality and auto-approve rules, reading records
 * from JSON objects or fixed-length arrays, and writing request bodies with exact member orders.
 * parse() wraps parse_json so that a bad literal fails the test and yields an empty JsonValue.
 * Each test builds its own state from default_config or default_persisted and shares nothing with
 * the others.
 */
#include <gtest/gtest.h>


#include "model/catalog.h"
#include "model/config.h"
#include "model/connection.h"
#include "model/paths.h"
#include "model/service_paths.h"
#include "model/task_outbox.h"
#include "model/uuid.h"

namespace tidewell::model {
namespace {

// Records a non-fatal failure naming the text and returns a default JsonValue, so the reader under
// test then sees a value that is not the expected record.
JsonValue parse(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : JsonValue();
}

// same_path and path_key must agree on every pair. Repeated slashes, "." segments and a trailing
// slash are ignored, while case, a leading slash, backslashes and ".." (which is not resolved
// against its parent) all make paths differ. A leading "./" counts, but a trailing "/." does not.
TEST(PathEquality, ComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"/home/ana/shop", "/home/ana/shop", true},
      {"/home/ana/shop", "/home//ana/./shop/", true},
      {"/home/ana/shop", "/home/ana/Shop", false},
      {"/home/ana/shop", "home/ana/shop", false},
      {"/home/ana/../shop", "/home/shop", false},
      {"/home/a\\b", "/home/a/b", false},
      {"./shop", "shop", false},
      {"shop/.", "shop", true},
      {"/", "//", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(path_key(c.a) == path_key(c.b), c.equal) << c.a << " vs " << c.b;
  }
}

// Workspace paths compare through path equality, but order matters in both the workspace list and
// the auto-approve list, and an empty model string differs from an absent one.
TEST(ConfigEquality, FollowsMemberRules) {
  Config base = default_config();
  base.workspaces = {{"a", "A", "/home/ana/shop"}, {"b", "B", "/srv/tools"}};
  base.auto_approve_agents = {"claude", "codex"};

  Config spelled_differently = base;
  spelled_differently.workspaces[0].path = "/home//ana/./shop/";
  EXPECT_TRUE(config_equals(base, spelled_differently));

  Config other_case = base;
  other_case.workspaces[0].path = "/home/ana/Shop";
  EXPECT_FALSE(config_equals(base, other_case));

  Config reordered = base;
  std::swap(reordered.workspaces[0], reordered.workspaces[1]);
  EXPECT_FALSE(config_equals(base, reordered));

  Config agents_reordered = base;
  agents_reordered.auto_approve_agents = {"codex", "claude"};
  EXPECT_FALSE(config_equals(base, agents_reordered));

  Config empty_model = base;
  empty_model.codex_model = "";  // present but empty is not absent
  EXPECT_FALSE(config_equals(base, empty_model));
}

// A valid list holds each supported name at most once, in any order, and may be empty. Case
// changes, surrounding spaces, unknown names and repeats are all refused with the same single
// message.
TEST(AutoApproveAgents, AtMostOneOfEachSupportedName) {
  using List = std::vector<std::string>;
  const std::pair<List, bool> cases[] = {
      {{}, true},
      {{"antigravity", "codex"}, true},
      {{"codex", "claude", "antigravity"}, true},
      {{"codex", "codex"}, false},
      {{"Codex"}, false},
      {{" codex"}, false},
      {{"foo"}, false},
      {{"codex", "claude", "antigravity", "codex"}, false},
  };
  for (const auto& [list, ok] : cases) {
    auto r = validate_auto_approve_agents(list);
    EXPECT_EQ(r.ok(), ok) << ::testing::PrintToString(list);
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "Choose each supported agent at most once for automatic approval.");
    }
  }
}

// The array form is positional: apiRoot, name, workspaces, codexPath, codexModel, claudePath,
// antigravityPath, autoApproveAgents, then automaticUpdates, allowRemoteProjectSearch,
// projectSearchRoots, includeRecentProjectWorkspaces and paused. Members missing from the object
// must take the same values the array gives here. A workspace may be written as an id, label and
// path array inside the object form, or as an object inside the array form.
TEST(ConfigReading, ObjectAndArrayFormsAgree) {
  auto from_object = config_from_value(parse(
      R"({"paused":false,"workspaces":[["w","W","/w"]],"name":"n","apiRoot":"https://a","codexPath":null,)"
      R"("codexModel":"","projectSearchRoots":["/r"]})"));
  auto from_array = config_from_value(
      parse(R"(["https://a","n",[{"id":"w","label":"W","path":"/w"}],null,"",null,null,[],true,false,["/r"],false,false])"));
  ASSERT_TRUE(from_object.ok()) << from_object.error();
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  EXPECT_EQ(*from_object, *from_array);
  EXPECT_EQ(from_object->codex_model, std::optional<std::string>(""));
  EXPECT_FALSE(from_object->codex_path.has_value());
}

// Each array form needs exactly its field count: four for a report and five for a catalog project.
// One field short or one extra fails, and a null fills an optional field at the end.
TEST(RecordReading, ArrayFormsNeedTheirExactLength) {
  auto report = report_from_value(parse(R"(["ct","failed","",null])"));
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(*report, (Report{"ct", "failed", "", std::nullopt}));
  EXPECT_FALSE(report_from_value(parse(R"(["ct","failed",""])")).ok());

  auto project = catalog_project_from_value(parse(R"(["i","n","/p","folder",null])"));
  ASSERT_TRUE(project.ok()) << project.error();
  EXPECT_FALSE(project->workspace_id.has_value());
  EXPECT_FALSE(catalog_project_from_value(parse(R"(["i","n","/p","folder",null,null])")).ok());

  auto session = saved_agent_session_from_value(parse(R"(["t",null,"s","/x","/w"])"));
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_FALSE(session->title.has_value());
}

// The built values dump their members sorted by the bytes of their names, while
// write_search_report streams them in declaration order. search_report_value fails once a project
// path isn't valid UTF-8.
TEST(RequestBodies, MembersComeInByteOrderOfTheirNames) {
  EXPECT_EQ(report_value(Report{"t", "failed", "", std::nullopt}).dump(),
            R"({"claimToken":"t","error":null,"output":"","status":"failed"})");

  SearchReport report{"completed", {{"p", "Shop", "/s", "folder", std::nullopt}}, {"w"}, false, std::nullopt};
  auto body = search_report_value(report);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->dump(),
            R"({"error":null,"projects":[{"id":"p","name":"Shop","path":"/s","source":"folder","workspaceId":null}],)"
            R"("status":"completed","truncated":false,"warnings":["w"]})");
  std::string text;
  ASSERT_TRUE(write_search_report(report, text).ok());
  EXPECT_EQ(text,
            R"({"status":"completed","projects":[{"id":"p","name":"Shop","path":"/s","source":"folder","workspaceId":null}],)"
            R"("warnings":["w"],"truncated":false,"error":null})");

  report.projects[0].path = "/s\xFF";
  EXPECT_FALSE(search_report_value(report).ok());
}

// An empty project list is still written as [] between sequence and scope, not left out.
TEST(CatalogForms, AnEmptyUploadKeepsItsProjectsMemberInPlace) {
  std::string out;
  JsonWriter w(out);
  put_catalog_sync(w, CatalogSync{"op", 1, {}, {"a", "c", "d"}});
  EXPECT_EQ(out, R"({"operationId":"op","sequence":1,"projects":[],"scope":{"apiRoot":"a","credentialId":"c","deviceId":"d"}})");
}

// The order is id, name, path, source, reason, with no optional members.
TEST(ProjectCandidateForm, WritesFiveTextsInOrder) {
  std::string out;
  ASSERT_TRUE(write_project_candidate({"id", "Shop", "/s", "folder", "Has package.json"}, out).ok());
  EXPECT_EQ(out, R"({"id":"id","name":"Shop","path":"/s","source":"folder","reason":"Has package.json"})");
}

// An identity exists once there is a pairing, but a catalog scope also needs the device id. The
// identity compares the API root, credential id and device id as exact text. Adding a device id, a
// trailing slash, a change of case in the host, a new credential or a dropped pairing each break
// the match.
TEST(ConnectionIdentity, MatchesOnlyTheSameThreeTexts) {
  Persisted state = default_persisted();
  state.config.api_root = "https://tidewell.test";
  EXPECT_FALSE(connection_identity(state).has_value());
  EXPECT_FALSE(current_catalog_scope(state).has_value());

  state.pairing = Pairing{"p", "c", "e", "cred-1", std::nullopt};
  const ConnectionIdentity before_approval = *connection_identity(state);
  EXPECT_TRUE(same_connection(before_approval, state));
  EXPECT_FALSE(current_catalog_scope(state).has_value());

  state.pairing->device_id = "dev";
  EXPECT_FALSE(same_connection(before_approval, state));
  const ConnectionIdentity approved = *connection_identity(state);
  EXPECT_EQ(current_catalog_scope(state), (CatalogScope{"https://tidewell.test", "cred-1", "dev"}));

  for (const char* root : {"https://tidewell.test/", "https://Tidewell.test"}) {
    Persisted moved = state;
    moved.config.api_root = root;
    EXPECT_FALSE(same_connection(approved, moved)) << root;
  }
  Persisted repaired = state;
  repaired.pairing->credential_id = "cred-2";
  EXPECT_FALSE(same_connection(approved, repaired));
  Persisted disconnected = state;
  disconnected.pairing.reset();
  EXPECT_FALSE(same_connection(approved, disconnected));
}

// Two absent scopes count as equal, and an absent scope differs from a present one. string_differs
// is case-sensitive and treats an absent value as different.
TEST(ConnectionIdentity, ScopeAndTextComparisons) {
  CatalogScope s{"a", "c", "d"};
  CatalogScope other_device{"a", "c", "e"};
  EXPECT_FALSE(catalog_scope_differs(std::nullopt, std::nullopt));
  EXPECT_TRUE(catalog_scope_differs(std::nullopt, s));
  EXPECT_TRUE(catalog_scope_differs(s, other_device));
  EXPECT_FALSE(catalog_scope_differs(s, s));

  EXPECT_TRUE(string_differs("dev", std::nullopt));
  EXPECT_FALSE(string_differs("dev", "dev"));
  EXPECT_TRUE(string_differs("dev", "Dev"));
}

// uuid_v4 sets the version nibble to 4 and the top two variant bits to binary 10, and keeps every
// other bit. With the counting bytes, byte 6 (0x66) becomes 0x46 and byte 8 (0x88) stays 0x88,
// which gives "4677" and "8899".
TEST(Uuid, VersionFourInLowerCaseHyphenatedFormKeepingTheRandomBits) {
  Uuid ones;
  ones.fill(0xFF);
  EXPECT_EQ(uuid_string(uuid_v4(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_string(uuid_v4(Uuid{})), "00000000-0000-4000-8000-000000000000");
  Uuid counting;
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(uuid_string(uuid_v4(counting)), "00112233-4455-4677-8899-aabbccddeeff");
}

// Letters, digits, '-' and '_' pass, and an empty id has nothing to flag. A space, a '.', a
// non-ASCII letter or a line break is flagged.
TEST(ServicePaths, IdCharacters) {
  for (const char* plain : {"", "a-B_9"}) EXPECT_FALSE(has_non_id_char(plain)) << plain;
  for (const char* odd : {"a b", "a.b", "é", "a\n"}) EXPECT_TRUE(has_non_id_char(odd)) << odd;
}

// The id is percent-encoded so it stays a single path segment. '/', '.', '?', '=', '#', spaces and
// non-ASCII bytes are escaped, the dot included so ".." cannot act as a parent step, while
// letters, digits, '-' and '_' stay as they are.
TEST(ServicePaths, IdsStayOneSegment) {
  EXPECT_EQ(project_search_report_path("search-1_A"), "/receiver/v1/project-searches/search-1_A/report");
  EXPECT_EQ(project_search_report_path("a/../x?y=1#z é"),
            "/receiver/v1/project-searches/a%2F%2E%2E%2Fx%3Fy%3D1%23z%20%C3%A9/report");
}

}  // namespace
}  // namespace tidewell::model
