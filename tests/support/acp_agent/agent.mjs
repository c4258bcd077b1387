// A scripted agent on the Agent Client Protocol's own SDK, standing in for
// Antigravity in tests: the SDK checks every message against the protocol's
// schema, so the receiver's requests and answers meet a real peer.
//
//   node agent.mjs SDK_FOLDER SCENARIO [RECORD_FILE]
//
// SDK_FOLDER holds node_modules/@agentclientprotocol/sdk (ES modules ignore
// NODE_PATH, so the SDK is resolved there). Scenarios:
//   answer    one tool call under a one-time approval, then the answer text;
//             approved it runs and the answer is "Listed the files.",
//             rejected it fails and the answer is "Nothing was listed."
//   usage     "answer", then a usage update right after the answer
//   chatter   "answer", then more answer text right after the answer
//   stop      two permission requests left waiting; the prompt ends
//             "cancelled" once both were answered and session/cancel came
// What the agent receives of note is appended to RECORD_FILE, one line each.
import { appendFileSync } from "node:fs";
import { createRequire } from "node:module";
import { Readable, Writable } from "node:stream";
import { pathToFileURL } from "node:url";

const [sdkFolder, scenario, recordFile] = process.argv.slice(2);
const require = createRequire(pathToFileURL(sdkFolder + "/package.json"));
const { agent, methods, ndJsonStream } = await import(
  pathToFileURL(require.resolve("@agentclientprotocol/sdk")).href
);

const record = (line) => {
  if (recordFile) appendFileSync(recordFile, line + "\n");
};
const sessionId = "sdk-session-1";

const options = [
  { optionId: "opt-always", name: "Always allow", kind: "allow_always" },
  { optionId: "opt-yes-once", name: "Allow once", kind: "allow_once" },
  { optionId: "opt-no-once", name: "Reject once", kind: "reject_once" },
];

function toolCall(id) {
  return { toolCallId: id, title: "List the files", kind: "execute", status: "pending", rawInput: { command: "ls" } };
}

async function say(client, text) {
  await client.notify(methods.client.session.update, {
    sessionId,
    update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } },
  });
}

async function answer(client) {
  await client.notify(methods.client.session.update, {
    sessionId,
    update: { sessionUpdate: "tool_call", ...toolCall("call-1") },
  });
  const reply = await client.request(methods.client.session.requestPermission, {
    sessionId,
    toolCall: toolCall("call-1"),
    options,
  });
  record("outcome " + JSON.stringify(reply.outcome));
  const approved = reply.outcome.outcome === "selected" && reply.outcome.optionId === "opt-yes-once";
  await client.notify(methods.client.session.update, {
    sessionId,
    update: { sessionUpdate: "tool_call_update", toolCallId: "call-1", status: approved ? "completed" : "failed" },
  });
  if (approved) {
    await say(client, "Listed ");
    await say(client, "the files.");
  } else {
    await say(client, "Nothing was listed.");
  }
  return { stopReason: "end_turn" };
}

let cancelled;
const cancelArrived = new Promise((resolve) => (cancelled = resolve));

async function stop(client) {
  const waits = ["call-1", "call-2"].map(async (id) => {
    await client.notify(methods.client.session.update, {
      sessionId,
      update: { sessionUpdate: "tool_call", ...toolCall(id) },
    });
    const reply = await client.request(methods.client.session.requestPermission, {
      sessionId,
      toolCall: toolCall(id),
      options,
    });
    record("outcome " + id + " " + JSON.stringify(reply.outcome));
  });
  await Promise.all(waits);
  await cancelArrived;
  return { stopReason: "cancelled" };
}

// What the agent sends right behind its answer to the prompt, in the same
// write, so it comes before the client can close the connection.
const trailing = {
  usage: { sessionUpdate: "usage_update", used: 10, size: 100 },
  chatter: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "One more thing." } },
}[scenario];
const output = new Writable({
  write(chunk, encoding, done) {
    let bytes = Buffer.from(chunk);
    if (trailing && bytes.toString().includes('"id":"tidewell-acp-prompt"')) {
      const update = { jsonrpc: "2.0", method: "session/update", params: { sessionId, update: trailing } };
      bytes = Buffer.concat([bytes, Buffer.from(JSON.stringify(update) + "\n")]);
    }
    process.stdout.write(bytes, done);
  },
});

const connection = agent({ name: "tidewell-acp-test-agent" })
  .onRequest(methods.agent.initialize, () => ({ protocolVersion: 1, agentCapabilities: {} }))
  .onRequest(methods.agent.session.new, ({ params }) => {
    record("new " + JSON.stringify(params));
    return {
      sessionId,
      modes: {
        currentModeId: "default",
        availableModes: [
          { id: "plan", name: "Plan" },
          { id: "default", name: "Default" },
        ],
      },
    };
  })
  .onRequest(methods.agent.session.setMode, ({ params }) => {
    record("mode " + params.modeId);
    return {};
  })
  .onRequest(methods.agent.session.prompt, ({ params, client }) => {
    record("prompt " + JSON.stringify(params.prompt));
    return scenario === "stop" ? stop(client) : answer(client);
  })
  .onNotification(methods.agent.session.cancel, () => {
    record("cancel");
    cancelled();
  })
  .connect(ndJsonStream(Writable.toWeb(output), Readable.toWeb(process.stdin)));

await connection.closed;
process.exit(0);
