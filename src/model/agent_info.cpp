/*
 * Writes one AgentInfo as a JSON object with fixed camel-case keys in field order, passing the
 * optional fields through the writer's optional_* calls.
 */
#include "model/agent_info.h"

namespace tidewell::model {

void put_agent_info(JsonWriter& w, const AgentInfo& info) {
  w.begin_object();
  w.key("agent");
  w.text(info.agent);
  w.key("status");
  w.text(info.status);
  w.key("path");
  w.optional_path(info.path);
  w.key("version");
  w.optional_text(info.version);
  w.key("authStatus");
  w.text(info.auth_status);
  w.key("message");
  w.optional_text(info.message);
  w.key("source");
  w.optional_text(info.source);
  w.end_object();
}

}  // namespace tidewell::model
