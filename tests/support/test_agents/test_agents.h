#pragma once
// The real coding agents for tests: where their native programs are, and a
// private home for Codex that talks to the fake model service.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tidewell::testing {

// The install prefix P of the pinned coding agents: P/bin holds "codex" and
// "claude" as a person's PATH does after a global npm install.
struct TestAgents {
  std::filesystem::path prefix;
  std::string problem;  // why there is none, when `prefix` is empty
};

inline TestAgents find_test_agents() {
  const std::filesystem::path prefix(TIDEWELL_TEST_AGENTS);
  if (prefix.empty()) {
    return {{}, "the coding agents are not installed for tests: configure with -DTIDEWELL_TEST_AGENTS=<the prefix "
                "scripts/install-test-agents.sh prints> (scripts/test.sh does)"};
  }
  std::error_code error;
  if (!std::filesystem::is_directory(prefix / "bin", error)) {
    return {{}, "the coding agents are not installed for tests: " + (prefix / "bin").string() + " is missing"};
  }
  return {prefix, {}};
}

// The native Codex program of the installed test agents (the package's own
// binary, never its Node launcher, which would be killed without it).
inline std::filesystem::path codex_binary() {
  return std::filesystem::path(TIDEWELL_TEST_AGENTS) /
         "lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/"
         "codex";
}

// Why a test of the real Codex cannot run, or empty when it can.
inline std::string codex_missing_reason() {
  if (TestAgents agents = find_test_agents(); agents.prefix.empty()) return agents.problem;
  std::error_code error;
  if (!std::filesystem::is_regular_file(codex_binary(), error)) {
    return "Codex is not installed for tests: " + codex_binary().string() + " is missing";
  }
  return "";
}

// The native Claude Code program of the installed test agents: the platform
// package's binary that the package's install step links over its
// placeholder.
inline std::filesystem::path claude_binary() {
  return std::filesystem::path(TIDEWELL_TEST_AGENTS) / "lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe";
}

// Why a test of the real Claude Code cannot run, or empty when it can.
inline std::string claude_missing_reason() {
  if (TestAgents agents = find_test_agents(); agents.prefix.empty()) return agents.problem;
  std::error_code error;
  if (!std::filesystem::is_regular_file(claude_binary(), error)) {
    return "Claude Code is not installed for tests: " + claude_binary().string() + " is missing";
  }
  return "";
}

// A home of its own for the real Claude Code below `folder`: fresh HOME and
// CLAUDE_CONFIG_DIR, the fake model service at `model_origin`
// ("http://127.0.0.1:PORT") with a dummy key, no other inherited ANTHROPIC_
// variable, and a wrapper that sets them and execs the native program. With
// an empty origin neither the base URL nor a key is set.
class ClaudeHome {
 public:
  ClaudeHome(const std::filesystem::path& folder, const std::string& model_origin)
      : home_(folder / "claude-user"), config_(folder / "claude-config"), executable_(folder / "claude-bin" / "claude") {
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(config_);
    std::filesystem::create_directories(executable_.parent_path());
    std::ofstream script(executable_);
    script << "#!/bin/sh\n"
           << "for name in $(env | sed -n 's/^\\(ANTHROPIC_[A-Za-z0-9_]*\\)=.*/\\1/p'); do unset \"$name\"; done\n"
           << "export HOME='" << home_.string() << "'\n"
           << "export CLAUDE_CONFIG_DIR='" << config_.string() << "'\n"
           // Tests reach nothing but the loopback fake model: no telemetry,
           // error reports or update checks from Claude Code itself.
           << "export CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1"
              " DISABLE_AUTOUPDATER=1\n";
    if (!model_origin.empty()) {
      script << "export ANTHROPIC_BASE_URL='" << model_origin << "'\n"
             << "export ANTHROPIC_API_KEY='test-key'\n";
    }
    script << "exec '" << claude_binary().string() << "' \"$@\"\n";
    script.close();
    std::filesystem::permissions(executable_, std::filesystem::perms::owner_all);
  }

  // What the receiver starts as the Claude Code executable.
  const std::filesystem::path& executable() const { return executable_; }
  // Claude Code's own folder (transcripts under "projects").
  const std::filesystem::path& config_folder() const { return config_; }

 private:
  std::filesystem::path home_;
  std::filesystem::path config_;
  std::filesystem::path executable_;
};

// Codex's configuration in `codex_home` (its CODEX_HOME): the model comes
// from the fake model service at `model_base_url`, and nothing is retried.
inline void write_codex_config(const std::filesystem::path& codex_home, const std::string& model_base_url) {
  std::filesystem::create_directories(codex_home);
  std::ofstream(codex_home / "config.toml") << "model = \"mock-model\"\n"
                                               "model_provider = \"mock\"\n"
                                               "\n"
                                               "[model_providers.mock]\n"
                                               "name = \"Mock\"\n"
                                               "base_url = \"" << model_base_url << "\"\n"
                                               "wire_api = \"responses\"\n"
                                               "request_max_retries = 0\n"
                                               "stream_max_retries = 0\n";
}

// Gives this process (and the programs it starts) a home of its own below
// `folder`: HOME, an empty CODEX_HOME, and TMPDIR beside them. Codex warns on
// standard error about a CODEX_HOME inside the temporary folder, which would
// spoil its sign-in answer, so TMPDIR is never above CODEX_HOME, wherever
// `folder` lies.
struct ProcessHomes {
  std::filesystem::path home;
  std::filesystem::path codex_home;
};
inline ProcessHomes use_own_homes(const std::filesystem::path& folder) {
  ProcessHomes homes{folder / "home", folder / "codex-home"};
  std::filesystem::create_directories(homes.home);
  std::filesystem::create_directories(homes.codex_home);
  std::filesystem::create_directories(folder / "tmp");
  ::setenv("HOME", homes.home.c_str(), 1);
  ::setenv("CODEX_HOME", homes.codex_home.c_str(), 1);
  ::setenv("TMPDIR", (folder / "tmp").c_str(), 1);
  return homes;
}

// A home of its own for the real Codex below `folder`: HOME, CODEX_HOME with
// a configuration that names the fake model service at `model_base_url`, a
// TMPDIR outside CODEX_HOME (else Codex's sandbox cannot start), and a
// wrapper that sets them and execs the native program, so the receiver
// supervises Codex itself.
class CodexHome {
 public:
  CodexHome(const std::filesystem::path& folder, const std::string& model_base_url)
      : home_(folder / "codex-user"), codex_home_(home_ / ".codex"), temp_(folder / "codex-tmp"),
        executable_(folder / "codex-bin" / "codex") {
    std::filesystem::create_directories(codex_home_);
    std::filesystem::create_directories(temp_);
    std::filesystem::create_directories(executable_.parent_path());
    write_codex_config(codex_home_, model_base_url);
    std::ofstream(executable_) << "#!/bin/sh\n"
                               << "export HOME='" << home_.string() << "'\n"
                               << "export CODEX_HOME='" << codex_home_.string() << "'\n"
                               << "export TMPDIR='" << temp_.string() << "'\n"
                               << "export NO_COLOR=1\n"
                               << "exec '" << codex_binary().string() << "' \"$@\"\n";
    std::filesystem::permissions(executable_, std::filesystem::perms::owner_all);
  }

  // What the receiver starts as the Codex executable.
  const std::filesystem::path& executable() const { return executable_; }

 private:
  std::filesystem::path home_;
  std::filesystem::path codex_home_;
  std::filesystem::path temp_;
  std::filesystem::path executable_;
};

}  // namespace tidewell::testing
