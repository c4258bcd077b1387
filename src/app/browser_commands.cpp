/*
 * Implements the two browser commands: each resolves an address, asks the platform opener to show
 * it within the context's open limit, and answers null on success or a fixed sentence on any other
 * outcome.
 */
#include "app/browser_commands.h"

#include <mutex>

#include "agent_setup/setup_guides.h"
#include "web_dashboard/dashboard.h"

namespace tidewell::app {
namespace {

void open_agent_setup(const CommandContext& context, const std::string& agent, const CommandReply& reply) {
  // An unknown agent name comes back as an error, which becomes the refusal sentence.
  auto guide = agent_setup::unknown_agent_setup_error(agent);
  if (!guide) return reply.refuse(guide.error());
  const auto opened = agent_setup::open_agent_setup_guide(
      *guide, context.open_limit, {context.open_address, agent_setup::setup_guide_lock()});
  if (opened != agent_setup::GuideOpening::opened) return reply.refuse(std::string(kCouldNotOpenGuide));
  reply.value(nullptr);
}

// Opens the dashboard of the stored service address, not of what the
// settings form shows; the state lock is held only to copy it.
void open_web_dashboard(CommandContext& context, const CommandReply& reply) {
  std::string api_root;
  {
    std::lock_guard lock(context.shared.mutex);
    api_root = context.shared.state.persisted.config.api_root;
  }
  // An address that yields no dashboard URL refuses with that error before anything is opened.
  auto address = web_dashboard::dashboard_url(api_root);
  if (!address) return reply.refuse(address.error());
  if (web_dashboard::open_dashboard_page(*address, context.open_limit, context.open_address) !=
      platform::WebOpening::opened) {
    return reply.refuse(std::string(web_dashboard::kCouldNotOpen));
  }
  reply.value(nullptr);
}

}  // namespace

void add_browser_commands(CommandBodies& bodies, CommandContext& context) {
  bodies["open_agent_setup"] = [&context](const model::JsonValue& arguments, CommandReply reply) {
    // The dispatcher has already checked that agent is a string, so get does not throw here.
    open_agent_setup(context, arguments.at("agent").get<std::string>(), reply);
  };
  bodies["open_web_dashboard"] = [&context](const model::JsonValue&, CommandReply reply) {
    open_web_dashboard(context, reply);
  };
}

}  // namespace tidewell::app
