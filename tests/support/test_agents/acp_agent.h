#pragma once
// The scripted Agent Client Protocol agent (tests/support/acp_agent) that
// stands in for Antigravity, on the pinned SDK installed below the test
// agents' prefix.

#include <filesystem>
#include <string>

#include "support/temp_folder/temp_folder.h"
#include "support/test_agents/test_agents.h"

namespace tidewell::testing {

inline std::filesystem::path acp_sdk_folder() { return std::filesystem::path(TIDEWELL_TEST_AGENTS) / "acp-sdk"; }

// Why the scripted agent cannot run, or empty when it can.
inline std::string acp_agent_missing_reason() {
  if (TestAgents agents = find_test_agents(); agents.prefix.empty()) return agents.problem;
  std::error_code error;
  auto sdk = acp_sdk_folder() / "node_modules/@agentclientprotocol/sdk/package.json";
  if (!std::filesystem::is_regular_file(sdk, error)) return "The ACP SDK is not installed for tests: " + sdk.string();
  return "";
}

// Writes to `program` a wrapper that runs the agent in `scenario`, recording
// what it receives to `record`; it execs Node, so the receiver supervises the
// agent itself.
inline void write_acp_agent(const std::filesystem::path& program, const std::string& scenario,
                            const std::filesystem::path& record) {
  write_whole_file(program, "#!/bin/sh\nexec node '" + std::string(TIDEWELL_ACP_AGENT) + "' '" +
                                acp_sdk_folder().string() + "' '" + scenario + "' '" + record.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

}  // namespace tidewell::testing
