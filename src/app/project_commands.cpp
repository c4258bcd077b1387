/*
 * Registers the project command bodies. Each one turns its JSON arguments into a call on the
 * worker or on project discovery, then answers with JSON text, null or a refusal sentence. The
 * folder choosers answer null when no folder was chosen, and otherwise the chosen record
 * serialized through `answer_record`.
 */
#include "app/project_commands.h"

#include <filesystem>
#include <string>
#include <vector>

#include "model/catalog.h"
#include "model/config.h"
#include "project_discovery/folder_choice.h"
#include "project_discovery/project_scan.h"
#include "worker/project_commands.h"

namespace tidewell::app {
namespace {

using model::JsonValue;

// Answers a record written by `write`, or the writer's sentence.
template <class Record, class Write>
void answer_record(const CommandReply& reply, const Record& record, Write write) {
  // `write` fills `json` and returns a result; on failure the text is dropped and the writer's
  // error is sent instead.
  std::string json;
  if (auto written = write(record, json); !written) {
    reply.refuse(written.error());
    return;
  }
  reply.json_text(std::move(json));
}

// Answers success as null, or the sentence.
void answer_done(const CommandReply& reply, const Result<void>& done) {
  if (done) {
    reply.value(nullptr);
  } else {
    reply.refuse(done.error());
  }
}

}  // namespace

void add_project_commands(CommandBodies& bodies, CommandContext& context) {
  bodies["scan_projects"] = [&context](const JsonValue& arguments, CommandReply reply) {
    std::vector<std::filesystem::path> roots;
    // Each entry of `roots` is read as a string and becomes one scan root.
    for (const auto& root : arguments.at("roots")) roots.emplace_back(root.get<std::string>());
    auto result = worker::scan_projects(context.shared, context.scans, context.clock, std::move(roots),
                                        arguments.at("includeRecentWorkspaces").get<bool>());
    if (!result) return reply.refuse(result.error());
    reply.json_text(project_discovery::scan_result_json(*result));
  };

  bodies["share_project_catalog"] = [&context](const JsonValue& arguments, CommandReply reply) {
    answer_done(reply, worker::queue_catalog_sync(
                           context.shared, arguments.at("projectIds").get<std::vector<std::string>>()));
  };

  bodies["clear_project_catalog"] = [&context](const JsonValue&, CommandReply reply) {
    // An empty id list queues a sync that shares no projects, which withdraws the catalog.
    answer_done(reply, worker::queue_catalog_sync(context.shared, {}));
  };

  bodies["choose_project_folder"] = [&context](const JsonValue&, CommandReply reply) {
    auto chosen =
        worker::choose_project_folder(context.shared, context.scans, context.clock, *context.dialogs);
    if (!chosen) return reply.refuse(chosen.error());
    // `chosen` nests an optional inside the result: an empty inner value answers null rather than
    // a refusal.
    if (!*chosen) return reply.value(nullptr);
    answer_record(reply, **chosen, model::write_project_candidate);
  };

  bodies["choose_folder"] = [&context](const JsonValue& arguments, CommandReply reply) {
    auto for_search = arguments.find("forSearch");
    // `forSearch` is optional; when it is missing or not a boolean it counts as false.
    bool search = for_search != arguments.end() && for_search->is_boolean() && for_search->get<bool>();
    auto chosen = project_discovery::choose_folder(*context.dialogs, search);
    if (!chosen) return reply.refuse(chosen.error());
    if (!*chosen) return reply.value(nullptr);
    answer_record(reply, **chosen, model::write_workspace);
  };
}

}  // namespace tidewell::app
