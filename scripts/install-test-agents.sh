#!/usr/bin/env bash
# Installs the coding agents the tests drive, the way a person installs them:
# a global npm install of pinned versions into a prefix kept in the user's
# cache, outside the clone. A clean clone finds them there and downloads
# nothing again. Prints the prefix on standard output.
#
#   P/bin                   what a person's PATH holds after the install
#   P/lib/node_modules/...  the packages, with their native binaries
set -euo pipefail

codex_version=0.171.0
claude_version=2.1.346

if ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >&2
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm >&2
fi

cache=${XDG_CACHE_HOME:-$HOME/.cache}/tidewell-test-agents
prefix=$cache/codex-$codex_version-claude-$claude_version
done_mark=$prefix/.installed

if [ ! -f "$done_mark" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  # A global install runs each package's own install step (Claude Code links
  # its native binary over the placeholder bin/claude.exe there).
  npm install --global --prefix "$prefix" --no-fund --no-audit --loglevel=error \
    "@openai/codex@$codex_version" "@anthropic-ai/claude-code@$claude_version" >&2
  touch "$done_mark"
fi

# The Agent Client Protocol SDK for the scripted agent that stands in for
# Antigravity (whose program no registry holds), exactly as its committed
# lock pins it.
acp_source=$(cd "$(dirname "$0")/../tests/support/acp_agent" && pwd)
acp_sdk=$prefix/acp-sdk
if ! cmp -s "$acp_source/package-lock.json" "$acp_sdk/package-lock.json" || [ ! -f "$acp_sdk/.installed" ]; then
  rm -rf "$acp_sdk"
  mkdir -p "$acp_sdk"
  cp "$acp_source/package.json" "$acp_source/package-lock.json" "$acp_sdk/"
  (cd "$acp_sdk" && npm ci --no-fund --no-audit --loglevel=error >&2)
  touch "$acp_sdk/.installed"
fi

echo "$prefix"
