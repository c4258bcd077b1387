/*
 * Defines the settings record's equality, defaults and checks, and moves Config and Workspace
 * between JSON text and structs. Writing goes through put_config and write_config. Reading goes
 * from read_config through parse_json to config_from_value, which reads keys with a RecordReader
 * and applies the automatic-approval check part way through, so a bad list fails the whole read.
 * put_config writes the same thirteen keys that config_from_value reads.
 */
#include "model/config.h"

#include "model/agent_kind.h"
#include "model/paths.h"

namespace tidewell::model {
namespace {

// A named function so read_list can be handed to the reader as a single reader of the workspace
// list.
Result<std::vector<Workspace>> read_workspaces(const JsonValue& value) {
  return read_list(value, workspace_from_value);
}

}  // namespace

bool operator==(const Workspace& a, const Workspace& b) {
  return a.id == b.id && a.label == b.label && same_path(a.path, b.path);
}

bool operator==(const Config& a, const Config& b) {
  // Paths go through same_path and same_optional_path, the lists through the helpers below, and
  // the remaining fields compare exactly; a field left out of this expression does not count, and
  // two configs that differ only in it compare equal.
  return a.api_root == b.api_root && a.name == b.name && workspaces_equal(a.workspaces, b.workspaces) &&
         same_optional_path(a.codex_path, b.codex_path) && a.codex_model == b.codex_model &&
         same_optional_path(a.claude_path, b.claude_path) &&
         same_optional_path(a.antigravity_path, b.antigravity_path) &&
         strings_equal(a.auto_approve_agents, b.auto_approve_agents) &&
         a.automatic_updates == b.automatic_updates &&
         a.allow_remote_project_search == b.allow_remote_project_search &&
         paths_equal(a.project_search_roots, b.project_search_roots) &&
         a.include_recent_project_workspaces == b.include_recent_project_workspaces && a.paused == b.paused;
}

Config default_config() {
  Config c;
  // Only the address and the computer's name are set; every other field keeps its in-class
  // default.
  c.api_root = std::string(kDefaultApiRoot);
  c.name = "My computer";
  return c;
}

// Compares element by element and in order, so the same workspaces listed in a different order are
// unequal.
bool workspaces_equal(const std::vector<Workspace>& a, const std::vector<Workspace>& b) { return a == b; }

bool strings_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

// An exact, case-sensitive match; an empty list gives false.
bool contains_name(std::string_view name, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// The pointer points into `workspaces` and is valid only while that vector is unchanged; with
// duplicate ids the first match is returned, and with no match nullptr.
const Workspace* find_named(const std::vector<Workspace>& workspaces, std::string_view id) {
  for (const auto& w : workspaces) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

// Refuses a list longer than the number of agent kinds, any name that is not an exact kind name,
// and any repeat, all with the same sentence. For example, {"codex","codex"} fails at i=1, j=0; an
// empty list passes.
Result<void> validate_auto_approve_agents(const std::vector<std::string>& agents) {
  // Checking the length first keeps the pairwise loop below to at most three names.
  if (agents.size() > kAgentKinds.size()) return fail(std::string(kAutoApproveRefusal));
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (!agent_kind_from_name(agents[i])) return fail(std::string(kAutoApproveRefusal));
    for (std::size_t j = 0; j < i; ++j) {
      if (agents[j] == agents[i]) return fail(std::string(kAutoApproveRefusal));
    }
  }
  return {};
}

void put_workspace(JsonWriter& w, const Workspace& workspace) {
  w.begin_object();
  w.key("id");
  w.text(workspace.id);
  w.key("label");
  w.text(workspace.label);
  w.key("path");
  w.path(workspace.path);
  w.end_object();
}

void put_config(JsonWriter& w, const Config& c) {
  w.begin_object();
  w.key("apiRoot");
  w.text(c.api_root);
  w.key("name");
  w.text(c.name);
  w.key("workspaces");
  w.begin_array();
  for (const auto& workspace : c.workspaces) put_workspace(w, workspace);
  w.end_array();
  w.key("codexPath");
  w.optional_path(c.codex_path);
  w.key("codexModel");
  w.optional_text(c.codex_model);
  w.key("claudePath");
  w.optional_path(c.claude_path);
  w.key("antigravityPath");
  w.optional_path(c.antigravity_path);
  w.key("autoApproveAgents");
  w.text_list(c.auto_approve_agents);
  w.key("automaticUpdates");
  w.flag(c.automatic_updates);
  w.key("allowRemoteProjectSearch");
  w.flag(c.allow_remote_project_search);
  w.key("projectSearchRoots");
  w.path_list(c.project_search_roots);
  w.key("includeRecentProjectWorkspaces");
  w.flag(c.include_recent_project_workspaces);
  w.key("paused");
  w.flag(c.paused);
  w.end_object();
}

Result<void> write_workspace(const Workspace& workspace, std::string& out) {
  return write_into(out, [&](JsonWriter& w) { put_workspace(w, workspace); });
}

Result<void> write_config(const Config& config, std::string& out) {
  return write_into(out, [&](JsonWriter& w) { put_config(w, config); });
}

Result<Workspace> workspace_from_value(const JsonValue& value) {
  Workspace out;
  RecordReader r(value, "Workspace", 3);
  r.required("id", out.id, read_text);
  r.required("label", out.label, read_text);
  r.required("path", out.path, read_path);
  if (!r.ok()) return r.failure();
  return out;
}

Result<Config> config_from_value(const JsonValue& value) {
  Config out;
  // The count given to the reader equals the number of keys read below, thirteen here.
  RecordReader r(value, "Config", 13);
  r.required("apiRoot", out.api_root, read_text);
  r.required("name", out.name, read_text);
  r.required("workspaces", out.workspaces, read_workspaces);
  r.optional("codexPath", out.codex_path, read_path);
  r.optional("codexModel", out.codex_model, read_text);
  r.optional("claudePath", out.claude_path, read_path);
  r.optional("antigravityPath", out.antigravity_path, read_path);
  r.defaulted("autoApproveAgents", out.auto_approve_agents, read_text_list);
  // The list is checked only when nothing has failed so far, so an earlier reader error is not
  // overwritten by this one.
  if (r.ok()) {
    auto approved = validate_auto_approve_agents(out.auto_approve_agents);
    // The refusal is stored in the reader rather than returned at once, and it comes out through
    // the single check at the end.
    if (!approved) r.set_error(approved.error());
  }
  r.defaulted("automaticUpdates", out.automatic_updates, read_flag);
  r.defaulted("allowRemoteProjectSearch", out.allow_remote_project_search, read_flag);
  r.defaulted("projectSearchRoots", out.project_search_roots, read_path_list);
  r.defaulted("includeRecentProjectWorkspaces", out.include_recent_project_workspaces, read_flag);
  r.required("paused", out.paused, read_flag);
  if (!r.ok()) return r.failure();
  return out;
}

Result<Config> read_config(std::string_view text) {
  // A parse error from parse_json is returned as it is, before any field is looked at.
  auto value = parse_json(text);
  if (!value) return value.failure();
  return config_from_value(*value);
}

}  // namespace tidewell::model
