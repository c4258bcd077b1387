// The receiver's window. Builds the page once, reads the receiver's state
// every second and renders it, and turns the person's clicks into receiver
// commands, one action at a time.
//
// Texts from the receiver reach the page only through textContent, value and
// setAttribute; innerHTML is used once, for the constant template.

// ---------------------------------------------------------------------------
// Agents

const agentKinds = ["codex", "claude", "antigravity"];

const agentGuides = new Map([
  ["codex", {
    label: "Codex", account: "ChatGPT", name: "Codex CLI", login: "codex login",
    install: { windows: "npm install -g @openai/codex", macos: "brew install --cask codex" },
    prerequisite: {
      windows: "Requires Node.js and npm. The official guide also offers a standalone installer.",
      macos: "Requires Homebrew. The official guide also offers a standalone installer.",
    },
  }],
  ["claude", {
    label: "Claude Code", account: "Claude", name: "Claude Code CLI", login: "claude auth login",
    install: { windows: "winget install --id Anthropic.ClaudeCode --exact", macos: "brew install --cask claude-code" },
    prerequisite: {
      windows: "Requires Windows Package Manager (WinGet). Other install options are in the official guide.",
      macos: "Requires Homebrew. Other install options are in the official guide.",
    },
  }],
  ["antigravity", {
    label: "Antigravity", account: "Google", name: "Antigravity CLI", login: "agy acp --login",
    install: { windows: null, macos: null },
    prerequisite: { windows: "", macos: "" },
  }],
]);

const agentPathKeys = new Map([["codex", "codexPath"], ["claude", "claudePath"], ["antigravity", "antigravityPath"]]);

function agentLabel(kind) {
  const guide = agentGuides.get(kind);
  return guide ? guide.label : String(kind);
}

// ---------------------------------------------------------------------------
// Template

function agentSection(kind) {
  const g = agentGuides.get(kind);
  return `
      <section class="agent-card" aria-labelledby="${kind}-title">
        <div class="section-head">
          <h3 id="${kind}-title" class="agent-text">${g.label}</h3>
          <span id="${kind}-status" class="agent-status">Checking…</span>
        </div>
        <p id="${kind}-version" class="agent-version" hidden></p>
        <p id="${kind}-auth" class="agent-auth"></p>
        <p id="${kind}-message" class="agent-message" hidden></p>
        <p id="${kind}-guidance" class="agent-guidance" hidden></p>
        <div class="auto-approval-setting">
          <label class="checkbox-label"><input id="${kind}-auto-approve" type="checkbox" aria-describedby="${kind}-auto-approve-help ${kind}-auto-approve-status"><span>Auto-approve agent actions</span></label>
          <p id="${kind}-auto-approve-help" class="footnote">Allow this agent to run commands and change files without asking each time. Agent permissions still apply.</p>
          <p id="${kind}-auto-approve-status" class="approval-mode" hidden></p>
          <p id="${kind}-auto-approve-pending" class="pending-save" role="status" hidden>Not saved — choose Save settings to apply.</p>
        </div>
        <div id="${kind}-setup" class="cli-setup" hidden>
          <h4>Set up ${g.name}</h4>
          <ol>
            <li>
              <p id="${kind}-install-label">Install ${g.name} on this computer.</p>
              <pre id="${kind}-install-command" class="setup-command" tabindex="0" aria-label="${g.name} install command" hidden></pre>
              <p id="${kind}-install-prerequisite" class="setup-prerequisite" hidden></p>
              <button id="${kind}-install-guide" class="quiet setup-guide" type="button">Official installation guide ↗</button>
            </li>
            <li>
              <p id="${kind}-login-label">Open a new terminal window and sign in with your agent account:</p>
              <pre id="${kind}-login-command" class="setup-command" tabindex="0" aria-label="${g.name} sign-in command">${g.login}</pre>
            </li>
            <li><p>Return here and select <strong>Scan again</strong>.</p></li>
          </ol>
        </div>
        <button id="${kind}-repair-guide" class="quiet setup-guide" type="button" hidden>Official ${g.name} setup ↗</button>
        <details class="agent-details">
          <summary>Executable details</summary>
          <p id="${kind}-path" class="agent-path">Looking for an installed command…</p>
          <p id="${kind}-source" class="footnote" hidden></p>
        </details>
      </section>`;
}

function manualAgentRow(kind) {
  const g = agentGuides.get(kind);
  return `
        <div class="manual-agent">
          <div class="agent-text">
            <h3>${g.label} executable</h3>
            <p id="${kind}-selection" class="agent-path">Automatic detection</p>
            <p id="${kind}-pending" class="pending-save" hidden>Not saved — choose Save settings to apply.</p>
          </div>
          <div class="actions">
            <button id="choose-${kind}" class="quiet" type="button">Choose executable</button>
            <button id="auto-${kind}" class="quiet" type="button">Use automatic detection</button>
          </div>
        </div>`;
}

const template = `
<main>
  <header>
    <div class="identity">
      <span class="mark" aria-hidden="true">↗</span>
      <div>
        <h1>Tidewell <span>Receiver</span></h1>
        <p>This computer, connected.</p>
      </div>
    </div>
    <span id="status" class="status" role="status">Starting…</span>
  </header>

  <div id="error" class="notice error" role="alert" hidden></div>

  <section class="card connection">
    <div class="section-head">
      <div>
        <p class="eyebrow">YOUR COMPUTER</p>
        <h2 id="computer-title">Connect this computer</h2>
      </div>
      <span class="device-icon" aria-hidden="true">▱</span>
    </div>
    <p id="pair-help" class="muted">Pair once, then send tasks from Computers &amp; Tasks on the web or the Tidewell mobile app.</p>
    <p class="footnote">Using two computers? Open the dashboard and sign in with the same Tidewell account to pair each computer. The mobile app is optional.</p>
    <p id="authorization-expiry" class="footnote" role="status" hidden></p>
    <div id="pair-code" class="pair-code" hidden>
      <span>PAIRING CODE</span>
      <strong id="code"></strong>
      <p id="expiry"></p>
      <p>On the web, open Computers &amp; Tasks → Add a computer and enter this code. In the mobile app, use Tasks → Manage computers → Pair computer.</p>
      <p>Codes expire after 10 minutes. Create a new code here if this one expires.</p>
    </div>
    <div class="actions">
      <button id="open-dashboard" class="quiet" type="button">Open Computers &amp; Tasks ↗</button>
      <button id="pair" class="primary" type="button">Create pairing code</button>
      <button id="pause" class="primary" type="button" hidden>Resume receiving</button>
      <button id="disconnect" class="quiet" type="button" hidden>Disconnect</button>
    </div>
    <div id="disconnect-confirm" class="notice" role="group" aria-labelledby="disconnect-question" hidden>
      <p id="disconnect-question">Disconnect this computer and cancel its queued tasks? Any unsent local result will be cleared.</p>
      <div class="actions">
        <button id="confirm-disconnect" class="quiet danger" type="button">Disconnect computer</button>
        <button id="cancel-disconnect" class="quiet" type="button">Keep connected</button>
      </div>
    </div>
    <p id="paired-help" class="footnote" hidden>Tasks use the agent account signed in on this computer. Your computer must remain awake.</p>
  </section>

  <section id="activity" class="card" hidden>
    <div class="section-head">
      <div>
        <p class="eyebrow">CURRENT TASK</p>
        <h2 id="task-title"></h2>
      </div>
      <button id="stop" class="quiet danger" type="button">Stop task</button>
    </div>
    <p id="task-status" class="muted"></p>
    <p id="task-history" class="footnote"></p>
    <p id="task-auto-approval" class="approval-mode" role="status" hidden></p>
    <div id="approval" class="approval" hidden>
      <h3 id="approval-title"></h3>
      <pre id="approval-details" tabindex="0" aria-label="Approval details"></pre>
      <p>Approve only this request. Agent permissions still apply.</p>
      <div class="actions">
        <button id="approve" class="primary" type="button">Approve once</button>
        <button id="deny" class="quiet" type="button">Deny</button>
      </div>
    </div>
    <pre id="output" tabindex="0" aria-label="Task output"></pre>
  </section>

  <p id="last-result" class="notice" hidden></p>

  <section id="saved-session" class="notice" hidden>
    <p id="saved-session-title">Last completed Claude run is saved in Claude Code history.</p>
    <button id="open-claude-session" class="quiet" type="button">Open in Claude Code</button>
    <p id="open-claude-limitation" hidden>Opening saved sessions from this receiver is currently available on macOS. You can resume this saved run from Claude Code on this computer.</p>
  </section>

  <section class="card project-discovery" aria-labelledby="discovery-title">
    <div class="section-head">
      <div>
        <p class="eyebrow">YOUR PROJECTS</p>
        <h2 id="discovery-title">Bring your projects together</h2>
      </div>
      <button id="open-discovery" class="quiet" type="button" aria-expanded="false" aria-controls="discovery-panel">Find my projects</button>
    </div>
    <p class="muted">Choose where to look, review the results, then send the projects you want to Tidewell.</p>
    <p id="catalog-status" class="footnote" role="status" aria-live="polite"></p>
    <p id="remote-project-status" class="footnote" role="status" aria-live="polite"></p>
    <div id="catalog-error" class="notice error" role="alert" hidden></div>
    <div id="discovery-panel" hidden>
      <div class="discovery-step">
        <h3>1. Choose where to look</h3>
        <p class="footnote">Search stays on this computer. We check project folder markers, not the contents of your code or documents. Your enabled task folders are also listed.</p>
        <div id="scan-roots"></div>
        <div class="actions">
          <button id="add-scan-root" class="quiet" type="button">Choose a folder to search</button>
          <button id="choose-project-folder" class="quiet" type="button">Choose a project folder directly</button>
        </div>
        <p class="footnote">Direct selection also works for documents, designs and projects without code markers.</p>
        <label class="checkbox-label recent-workspaces"><input id="include-recent-workspaces" type="checkbox"><span>Include recent editor workspaces</span></label>
        <p class="footnote">Also check local workspace records from supported installations of VS Code, Cursor and Antigravity. Local searches keep results here until you review them.</p>
        <div class="remote-project-setting">
          <label class="checkbox-label"><input id="allow-remote-project-search" type="checkbox" aria-describedby="remote-project-help"><span>Allow project searches from my paired Tidewell app</span></label>
          <p id="remote-project-help" class="footnote">Let phone requests search these saved folders, enabled task folders and recent editor workspaces if selected. Matching project names and absolute folder locations are sent to your Tidewell account. File contents stay on this computer. Searches continue while task receiving is paused and do not enable agent execution.</p>
          <p id="remote-project-pending" class="pending-save" hidden>Search settings changed — save to apply.</p>
          <button id="save-project-search" class="quiet" type="button">Save search settings</button>
        </div>
        <div class="actions">
          <button id="find-projects" class="primary" type="button">Find projects</button>
        </div>
      </div>
      <div id="scan-results" class="discovery-step" hidden>
        <h3>2. Select projects to review</h3>
        <p id="project-scan-status" class="footnote" role="status"></p>
        <div id="project-scan-warnings" class="notice" hidden></div>
        <label for="project-search">Search found projects</label>
        <input id="project-search" type="search" autocomplete="off" placeholder="Project name or folder location">
        <div id="project-candidates"></div>
        <p id="no-project-results" class="empty" hidden></p>
        <div class="actions">
          <button id="review-projects" class="primary" type="button">Review selected projects</button>
        </div>
      </div>
      <div id="project-review" class="discovery-step catalog-review" hidden>
        <h3>3. Review before sending</h3>
        <p>Send these project names and folder locations to your signed-in Tidewell account.</p>
        <div id="review-project-list"></div>
        <p class="footnote">File contents are not sent. This does not enable task execution in these folders. In Tidewell, open <strong>Projects → From your computers</strong> to add them to a shared project. Your assistant permissions still apply.</p>
        <p id="pair-before-sharing" class="notice" hidden>Pair this computer before sending projects.</p>
        <div class="actions">
          <button id="confirm-share-projects" class="primary" type="button">Send selected projects to Tidewell</button>
          <button id="cancel-project-review" class="quiet" type="button">Back to selection</button>
        </div>
      </div>
    </div>
    <details id="shared-projects-details" hidden>
      <summary>Project suggestions from this computer</summary>
      <div id="shared-project-list"></div>
      <p class="footnote">Sending another selection replaces this computer's suggestions. Locations already added to a shared project can be removed from that project's details in Tidewell.</p>
      <button id="clear-shared-projects" class="quiet" type="button">Stop sharing suggestions</button>
    </details>
    <div id="clear-catalog-review" class="notice" hidden>
      <p>Remove this computer's suggestions from Tidewell? Locations already added to a shared project stay until you remove them from the project's details.</p>
      <div class="actions">
        <button id="confirm-clear-catalog" class="quiet danger" type="button">Remove suggestions</button>
        <button id="cancel-clear-catalog" class="quiet" type="button">Keep suggestions</button>
      </div>
    </div>
  </section>

  <section class="card">
    <div class="section-head">
      <div>
        <p class="eyebrow">SETUP</p>
        <h2>Agents &amp; project folders</h2>
      </div>
      <button id="save" class="quiet" type="button">Save settings</button>
    </div>
    <label for="name">Computer name</label>
    <input id="name" type="text" maxlength="80" autocomplete="off" placeholder="My computer">
    <div class="section-head agent-heading">
      <div>
        <h3>Connect your agents</h3>
        <p class="footnote">We check this computer for supported command-line agents automatically.</p>
      </div>
      <button id="scan-agents" class="quiet" type="button">Scan again</button>
    </div>
    <div class="cli-intro">
      <strong>Your assistant needs a command-line agent (CLI)</strong>
      <p>Install and sign in to the CLI for each assistant you want to use. A desktop chat app alone may not include it. You only need to set up the agents you plan to use.</p>
    </div>
    <p id="agent-scan-status" class="footnote" role="status" aria-live="polite" hidden></p>
    <div class="agents">${agentKinds.map(agentSection).join("")}
    </div>
    <details class="advanced-agents">
      <summary>Advanced agent settings</summary>
      <p class="footnote">Override automatic detection if your command-line agent is installed somewhere else. Save settings to verify a changed selection.</p>${agentKinds.map(manualAgentRow).join("")}
      <p class="footnote">On Windows, choose the native .exe file. Command shortcuts ending in .cmd or .ps1 cannot execute tasks.</p>
      <label for="codex-model">Codex model (optional)</label>
      <input id="codex-model" type="text" maxlength="200" autocomplete="off" spellcheck="false" placeholder="Use the Codex CLI setting">
      <p class="footnote">Applies only to this receiver. Leave empty to use Codex’s configured model.</p>
    </details>
    <div class="section-head folders-head">
      <label>Project folders</label>
      <button id="add-folder" class="quiet" type="button">+ Add folder</button>
    </div>
    <div id="folders"></div>
    <p id="no-folders" class="empty">Choose the folders where you want agents to work.</p>
    <div class="login-setting">
      <label for="autostart">Start receiver when I sign in</label>
      <input id="autostart" type="checkbox" role="switch">
    </div>
    <details>
      <summary>Connection settings</summary>
      <label for="api-root">Tidewell server</label>
      <input id="api-root" type="text" inputmode="url" autocomplete="off" spellcheck="false" placeholder="https://your-tidewell-server">
      <p class="footnote">Use the server configured for your Tidewell account. Disconnect before changing it.</p>
    </details>
  </section>

  <section class="card updates" aria-labelledby="updates-title">
    <div class="section-head">
      <div>
        <p class="eyebrow">RECEIVER UPDATES</p>
        <h2 id="updates-title">Keep this computer up to date</h2>
      </div>
      <span id="receiver-version" class="version-label"></span>
    </div>
    <label class="checkbox-label update-preference"><input id="automatic-updates" type="checkbox" aria-describedby="update-help update-preference-status"><span>Install updates automatically</span></label>
    <p id="update-help" class="footnote">Updates install and restart the receiver when no task or result is waiting. Your pairing and settings are preserved.</p>
    <p id="update-preference-status" class="pending-save" role="status" hidden>Not saved — choose Save settings to apply.</p>
    <p id="update-status" class="update-status" role="status" aria-live="polite">Checking update settings…</p>
    <div id="update-error" class="notice error" role="alert" hidden></div>
    <div class="actions">
      <button id="check-updates" class="quiet" type="button">Check for updates</button>
      <button id="install-update" class="primary" type="button" hidden>Update and restart</button>
      <button id="save-update-settings" class="quiet" type="button" hidden>Save settings</button>
    </div>
  </section>

  <footer>Closing this window keeps the receiver running. Use the tray or menu-bar icon to quit.</footer>
</main>`;

// ---------------------------------------------------------------------------
// Helpers

const byId = (id) => document.getElementById(id);

// Sets a text only when it differs: rewriting an unchanged text would drop
// the person's selection and announce the line again.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// Format, joiner, direction, variation and filler characters change how a
// text reads without showing themselves: "invoice\u202Efdp.sh" reads
// "invoicehs.pdf". In what a person acts on (approvals, task titles, names
// and paths) each one shows as a marker naming its code point. The list is
// the receiver's own for the texts it shows; a test holds the two together.
const disguisingCharacter = /[\u00AD\u034F\u0600-\u0605\u061C\u06DD\u070F\u0890-\u0891\u08E2\u115F-\u1160\u17B4-\u17B5\u180B-\u180F\u200B-\u200F\u202A-\u202E\u2060-\u206F\u3164\uFE00-\uFE0F\uFEFF\uFFA0\uFFF0-\uFFFB\u{110BD}\u{110CD}\u{13430}-\u{1343F}\u{1BCA0}-\u{1BCA3}\u{1D173}-\u{1D17A}\u{E0000}-\u{E0FFF}]/v;

// An emoji keeps the joiners, variation selectors and tags it is made of:
// only a whole sequence that Unicode recommends for general use counts, so a
// tag or joiner outside one is still marked.
const markedCharacters = new RegExp(`(\\p{RGI_Emoji})|${disguisingCharacter.source}`, "gv");

function plainText(value) {
  return String(value ?? "").replace(markedCharacters, (c, emoji) => emoji ??
    `<U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}>`);
}

function show(element, shown) {
  if (element.hidden === shown) element.hidden = !shown;
}

function setDisabled(element, disabled) {
  if (element.disabled !== disabled) element.disabled = disabled;
}

function setClass(element, name, on) {
  element.classList.toggle(name, on);
}

function setChecked(element, checked) {
  if (element.checked !== checked) element.checked = checked;
}

// A failure as text: a command's refusal is its sentence; an error raised in
// the page reads as its name, a colon and its message.
function failureText(failure) {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  return String(failure);
}

const deepCopy = (value) => JSON.parse(JSON.stringify(value));

function sameList(a, b) {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}

// Reads an RFC 3339 date-time the way the receiver does: "T", "t" or a space
// between date and time, "Z", "z" or a numeric offset, any fraction of a
// second, impossible dates refused, second 60 only where a leap second can
// fall. Answers milliseconds since 1970 (UTC), or null.
const rfc3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

function readRfc3339(text) {
  if (typeof text !== "string") return null;
  const m = rfc3339.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) return null;
  const daysInMonth = new Date(Date.UTC(2000, month, 0)).getUTCDate();
  const leapYear = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  if (day > (month === 2 ? (leapYear ? 29 : 28) : daysInMonth)) return null;
  let offset = 0;
  if (m[9]) {
    const offsetHours = Number(m[10]);
    const offsetMinutes = Number(m[11]);
    if (offsetHours > 23 || offsetMinutes > 59) return null;
    offset = (offsetHours * 60 + offsetMinutes) * (m[9] === "-" ? -1 : 1);
  }
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute - offset, second, 0);
  const whole = date.getTime();
  if (second === 60) {
    // Only the last second of a month's last day, read as the instant just
    // before the next day.
    const next = new Date(whole);
    if (next.getUTCHours() !== 0 || next.getUTCMinutes() !== 0 || next.getUTCSeconds() !== 0 || next.getUTCDate() !== 1) {
      return null;
    }
    return whole - 1e-6;
  }
  const fraction = m[7] ? Number(`0.${m[7].slice(0, 9)}`) * 1000 : 0;
  return whole + fraction;
}

// ---------------------------------------------------------------------------
// Command channel

// The page's only way to the native side. Resolves with the command's reply;
// rejects with the command's refusal sentence.
async function invokeCommand(command, args = {}) {
  const raw = await window.webkit.messageHandlers.tidewell.postMessage({ command, args });
  const reply = typeof raw === "string" ? JSON.parse(raw) : raw;
  if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
  throw reply && typeof reply.error === "string" ? reply.error : "The receiver sent an unreadable reply.";
}

// ---------------------------------------------------------------------------
// Page state

const page = {
  lastView: null,
  pagePlatform: null,
  editCopy: null,
  actionRunning: false,
  agentScanRunning: false,
  disconnectConfirmOpen: false,
  actionError: null,
  // Projects card.
  discoveryOpen: false,
  scanRoots: [],
  scanResult: null,
  selectedProjectIds: [],
  reviewOpen: false,
  clearConfirmOpen: false,
  candidatesKey: "",
  scanRootsKey: "",
  reviewKey: "",
  sharedKey: "",
};

function nowMs() {
  return Date.now();
}

// Conditions every render pass works out again from the last view.
function derive(view) {
  const updateInProgress = view.update?.phase === "downloading" || view.update?.phase === "installing";
  const paired = view.pairing != null && view.pairing.paired === true;
  const expiresAt = view.pairing ? readRfc3339(view.pairing.expiresAt) : null;
  const expired = expiresAt === null || !(expiresAt > nowMs());
  return {
    updateInProgress,
    paired,
    authorizationExpired: paired && expired,
    codeExpired: view.pairing != null && !paired && expired,
    expiresAt,
    pageBusy: page.actionRunning || page.agentScanRunning || view.scanningAgents === true ||
      view.scanningProjects === true || view.active != null || updateInProgress,
  };
}

// ---------------------------------------------------------------------------
// Reading the state

async function refreshState(reload = false) {
  let view;
  try {
    view = await invokeCommand("receiver_state");
  } catch (failure) {
    const notice = byId("error");
    setText(notice, failureText(failure));
    show(notice, true);
    return;
  }
  page.lastView = view;
  if (page.editCopy === null || reload) loadEditCopy(view.config);
  renderPage();
}

function loadEditCopy(config) {
  const copy = deepCopy(config ?? {});
  copy.autoApproveAgents ??= [];
  copy.automaticUpdates ??= true;
  copy.allowRemoteProjectSearch ??= false;
  copy.projectSearchRoots ??= [];
  copy.includeRecentProjectWorkspaces ??= false;
  copy.workspaces ??= [];
  page.editCopy = copy;
  page.scanRoots = copy.projectSearchRoots.map((path) => ({ id: path, label: path, path }));
  byId("include-recent-workspaces").checked = copy.includeRecentProjectWorkspaces === true;
  byId("name").value = copy.name ?? "";
  byId("api-root").value = copy.apiRoot ?? "";
  byId("codex-model").value = copy.codexModel ?? "";
  renderFolders();
}

// The settings as the page saves them: the edit copy with the fields as typed.
function settingsForSave() {
  if (page.editCopy === null) throw new Error("Receiver settings are still loading.");
  const model = byId("codex-model").value.trim();
  return {
    ...page.editCopy,
    name: byId("name").value,
    apiRoot: byId("api-root").value,
    codexModel: model === "" ? null : model,
    projectSearchRoots: page.scanRoots.map((root) => root.path),
    includeRecentProjectWorkspaces: byId("include-recent-workspaces").checked,
  };
}

// ---------------------------------------------------------------------------
// Rendering

function localDateTime(ms) {
  return new Date(ms).toLocaleString();
}

function localTime(ms) {
  return new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

function renderPage() {
  const view = page.lastView;
  if (view === null) return;
  const d = derive(view);
  const config = view.config ?? {};

  // Status badge.
  const status = byId("status");
  setText(status, d.updateInProgress ? "Updating receiver…" : String(view.connection ?? ""));
  const agentReady = (view.agents ?? []).some((a) => a.status === "detected" && a.authStatus !== "sign_in_required");
  setClass(status, "ready", d.paired && !d.authorizationExpired && config.paused === false && view.error == null &&
    view.loadingConnection === false && view.hasCredential === true && view.scanningAgents === false &&
    !d.updateInProgress && agentReady);

  // Computer card.
  setText(byId("computer-title"), d.paired ? String(config.name ?? "") : "Connect this computer");
  let pairHelp;
  if (d.authorizationExpired) {
    pairHelp = "Approve a new code in Computers & Tasks on the web or Tasks → Manage computers in the mobile app. Your agents and allowed folders stay configured.";
  } else if (d.paired && config.paused) {
    pairHelp = "Receiving is paused. Resume when you are ready for new tasks.";
  } else if (d.paired) {
    pairHelp = "Send a prompt from Computers & Tasks on the web or the Tidewell mobile app to run it here.";
  } else {
    pairHelp = "Pair once, then send tasks from Computers & Tasks on the web or the Tidewell mobile app.";
  }
  setText(byId("pair-help"), pairHelp);

  const expiry = byId("authorization-expiry");
  show(expiry, d.paired);
  if (d.paired) {
    setText(expiry, d.authorizationExpired
      ? "Computer authorization expired. Renew pairing to receive tasks again."
      : `Computer authorization expires ${localDateTime(d.expiresAt)}. Renew after expiry or disconnect to replace it earlier.`);
  }

  const pair = byId("pair");
  show(pair, !(d.paired && !d.authorizationExpired));
  setText(pair, d.authorizationExpired ? "Renew pairing"
    : view.pairing != null && !d.paired ? "Create new pairing code" : "Create pairing code");

  const pause = byId("pause");
  show(pause, d.paired);
  setText(pause, config.paused ? "Resume receiving" : "Pause new tasks");
  show(byId("disconnect"), view.pairing != null);
  show(byId("disconnect-confirm"), page.disconnectConfirmOpen && view.pairing != null);
  show(byId("paired-help"), d.paired);

  show(byId("pair-code"), view.pairing != null && !d.paired);
  setText(byId("code"), view.pairing ? String(view.pairing.code ?? "") : "");
  let expiryText = "";
  if (view.pairing) {
    expiryText = d.codeExpired ? "This code expired. Create a new pairing code to continue."
      : d.expiresAt !== null ? `Expires ${localTime(d.expiresAt)}` : "";
  }
  setText(byId("expiry"), expiryText);
  setChecked(byId("autostart"), view.autostart === true);

  // Error notice.
  const errorText = page.actionError ?? view.error ?? null;
  const notice = byId("error");
  setText(notice, errorText ?? "");
  show(notice, errorText !== null);

  // Last result.
  const lastResult = byId("last-result");
  show(lastResult, view.lastResult != null);
  if (view.lastResult != null) setText(lastResult, `Last task: ${view.lastResult}`);

  // Saved session.
  const session = view.lastAgentSession;
  show(byId("saved-session"), session != null && view.active == null);
  setText(byId("saved-session-title"), session?.title != null
    ? `${plainText(session.title)} — saved in Claude Code history.`
    : "Last completed Claude run is saved in Claude Code history.");
  show(byId("open-claude-session"), view.canOpenClaudeSession === true);
  show(byId("open-claude-limitation"), view.canOpenClaudeSession !== true);

  renderTask(view.active);
  renderEnabledStates(view, d);
  renderAgents();
  renderUpdates();
  renderProjects();
}

function renderTask(task) {
  show(byId("activity"), task != null);
  if (task == null) return;
  setText(byId("task-title"), plainText(task.title));
  setText(byId("task-status"), `${agentLabel(task.agent)} · ${plainText(task.workspace)} · ` +
    (task.status === "needs_approval" ? "Your approval is needed on this computer." : "Working on your task"));
  setText(byId("task-history"), task.agent === "antigravity"
    ? "Antigravity manages its session history. Temporary sessions are unavailable."
    : task.saveAgentHistory ? "Agent session history: saved."
      : "Agent session history: temporary. Tidewell still keeps this task’s result.");
  const autoApproval = byId("task-auto-approval");
  show(autoApproval, task.autoApprove === true);
  if (task.autoApprove === true) {
    const count = task.autoApprovedActions;
    setText(autoApproval, `Auto-approval enabled for this task · ${count} ${count === 1 ? "action" : "actions"} approved automatically`);
  }

  // Follow new output only while the person is at the bottom.
  const output = byId("output");
  const atBottom = output.scrollTop + output.clientHeight >= output.scrollHeight - 30;
  setText(output, task.output ? String(task.output) : "Waiting for agent output…");
  if (atBottom) output.scrollTop = output.scrollHeight;

  const approval = task.approval;
  show(byId("approval"), approval != null);
  if (approval != null) {
    setText(byId("approval-title"), plainText(approval.title));
    setText(byId("approval-details"), plainText(approval.details));
  }
}

function renderEnabledStates(view, d) {
  const busy = d.pageBusy;
  for (const button of document.querySelectorAll("button")) setDisabled(button, page.actionRunning);

  setDisabled(byId("pause"), page.actionRunning || d.authorizationExpired || d.updateInProgress ||
    (view.config?.paused === true && (view.scanningAgents === true || view.loadingConnection === true || view.hasCredential !== true)));
  for (const id of ["save", "add-folder", "pair"]) setDisabled(byId(id), busy);
  const noDisconnect = busy || view.loadingConnection === true || (d.paired && view.hasCredential !== true);
  setDisabled(byId("disconnect"), noDisconnect);
  setDisabled(byId("confirm-disconnect"), noDisconnect);
  for (const id of ["codex-model", "name", "autostart"]) setDisabled(byId(id), busy);
  setDisabled(byId("api-root"), busy || view.pairing != null);
  for (const control of byId("folders").querySelectorAll("input, button")) setDisabled(control, busy);
}

function renderUpdates() {
  const view = page.lastView;
  if (view === null || page.editCopy === null) return;
  const d = derive(view);
  const update = view.update ?? {};
  const changed = page.editCopy.automaticUpdates !== view.config?.automaticUpdates;

  const automatic = byId("automatic-updates");
  setChecked(automatic, page.editCopy.automaticUpdates === true);
  setDisabled(automatic, d.pageBusy);
  setText(byId("receiver-version"), `Version ${update.currentVersion ?? ""}`);
  show(byId("update-preference-status"), changed);
  const saveUpdates = byId("save-update-settings");
  show(saveUpdates, changed);
  setDisabled(saveUpdates, d.pageBusy);
  setText(byId("update-status"), update.phase === "error"
    ? "Update check or installation could not finish." : String(update.message ?? ""));
  const updateError = byId("update-error");
  show(updateError, update.phase === "error");
  setText(updateError, update.phase === "error" ? String(update.message ?? "") : "");

  const check = byId("check-updates");
  setText(check, update.phase === "checking" ? "Checking…" : "Check for updates");
  setDisabled(check, page.actionRunning || update.phase === "checking" || d.updateInProgress);

  const install = byId("install-update");
  show(install, update.phase === "available" && view.config?.automaticUpdates === false);
  setText(install, update.availableVersion != null ? `Update to ${update.availableVersion} and restart` : "Update and restart");
  setDisabled(install, d.pageBusy || changed);
}

// The task folders of the edit copy. Rebuilt only when the copy is loaded or
// a folder is added or removed, so typing in a label is never disturbed.
function renderFolders() {
  const list = byId("folders");
  const folders = page.editCopy?.workspaces ?? [];
  list.replaceChildren();
  for (const folder of folders) {
    const row = document.createElement("div");
    row.className = "folder";
    const text = document.createElement("div");
    text.className = "folder-text";
    const label = document.createElement("input");
    label.type = "text";
    label.maxLength = 120;
    label.setAttribute("aria-label", "Project folder label");
    label.value = String(folder.label ?? "");
    label.addEventListener("input", () => { folder.label = label.value; });
    const path = document.createElement("p");
    path.className = "folder-path";
    path.textContent = plainText(folder.path);
    text.append(label, path);
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "quiet";
    remove.textContent = "Remove";
    remove.addEventListener("click", () => {
      if (isBusy() || page.editCopy === null) return;
      const index = page.editCopy.workspaces.indexOf(folder);
      page.editCopy.workspaces = page.editCopy.workspaces.filter((w) => w.id !== folder.id);
      renderFolders();
      renderPage();
      focusAfterRemoval(list, index, byId("add-folder"));
    });
    row.append(text, remove);
    list.append(row);
  }
  show(byId("no-folders"), folders.length === 0);
  if (page.lastView !== null) {
    const busy = derive(page.lastView).pageBusy;
    for (const control of list.querySelectorAll("input, button")) setDisabled(control, busy);
  }
}

// After a row's "Remove" the focus goes to the "Remove" of the row that took
// its place, else of the row above, else to `fallback`: never to the page.
function focusAfterRemoval(list, index, fallback) {
  const buttons = list.querySelectorAll("button");
  (buttons[Math.min(index, buttons.length - 1)] ?? fallback).focus();
}

function isBusy() {
  return page.lastView === null ? page.actionRunning : derive(page.lastView).pageBusy;
}

// ---------------------------------------------------------------------------
// Agent cards

const agentStatusWords = new Map([
  ["detected", "Detected"],
  ["not_installed", "CLI not found"],
  ["missing", "Executable missing"],
  ["error", "Could not verify"],
]);

function agentGuidance(kind, entry) {
  const g = agentGuides.get(kind);
  switch (entry.status) {
    case "not_installed":
      return `${g.name} was not found. Follow these steps to use this agent.`;
    case "missing":
      return "Choose another executable or use automatic detection in Advanced agent settings, then Save settings.";
    case "error":
      return "Check the installation in your terminal, then Scan again. You can choose an executable in Advanced agent settings.";
    case "detected":
      if (entry.authStatus === "signed_in") return "";
      if (kind === "antigravity" && entry.authStatus === "unknown") {
        return `Sign-in is checked when a task starts. If needed, run ${g.login} in your terminal to sign in.`;
      }
      return `${entry.authStatus === "unknown" ? "Check sign-in in your terminal. " : ""}Run ${g.login} to sign in, then Scan again.`;
    default:
      return "";
  }
}

function agentAuthText(entry) {
  if (entry?.authStatus === "signed_in") return "Signed in on this computer";
  if (entry?.authStatus === "sign_in_required") return "Sign-in required";
  return "Sign-in not checked";
}

function chosenPath(config, kind) {
  const path = config?.[agentPathKeys.get(kind)];
  return typeof path === "string" ? path : null;
}

function renderAgents() {
  const view = page.lastView;
  const edit = page.editCopy;
  if (view === null || edit === null) return;
  const d = derive(view);
  const saved = view.config ?? {};
  const scanning = page.agentScanRunning || view.scanningAgents === true;
  const agents = Array.isArray(view.agents) ? view.agents : [];
  const platform = page.pagePlatform;

  const anyPending = agentKinds.some((kind) => chosenPath(edit, kind) !== chosenPath(saved, kind));
  const scanStatus = byId("agent-scan-status");
  show(scanStatus, scanning || anyPending || view.active != null);
  setText(scanStatus, scanning ? "Checking installed agents and sign-in…"
    : view.active != null ? "You can scan again after the current task finishes."
      : anyPending ? "Executable changes are not saved. Save settings to check the new selection." : "");
  const scanButton = byId("scan-agents");
  setText(scanButton, scanning ? "Scanning…" : "Scan again");
  setDisabled(scanButton, d.pageBusy);

  for (const kind of agentKinds) {
    const g = agentGuides.get(kind);
    const part = (suffix) => byId(kind + suffix);
    const entry = agents.find((a) => a != null && a.agent === kind) ?? null;
    const chosen = chosenPath(edit, kind);
    const pending = chosen !== chosenPath(saved, kind);
    const settled = !pending && !scanning;
    const known = entry !== null && agentStatusWords.has(entry.status);

    const badge = part("-status");
    setText(badge, pending ? "Pending save"
      : scanning || entry === null ? "Checking…" : agentStatusWords.get(entry.status) ?? "Checking…");
    const badgeClass = pending ? "agent-status pending" : settled && known ? `agent-status ${entry.status}` : "agent-status";
    if (badge.className !== badgeClass) badge.className = badgeClass;

    const version = part("-version");
    const versionText = settled && typeof entry?.version === "string" ? entry.version : "";
    show(version, versionText !== "");
    setText(version, versionText);

    const auth = part("-auth");
    show(auth, pending || scanning || entry?.status === "detected");
    setText(auth, pending ? "Save settings to check this selection."
      : scanning ? "Checking installation and sign-in…" : agentAuthText(entry));
    setClass(auth, "signed-in", settled && entry?.authStatus === "signed_in");

    const message = part("-message");
    const messageText = settled && entry?.status !== "not_installed" && typeof entry?.message === "string" ? entry.message : "";
    show(message, messageText !== "");
    setText(message, messageText);

    const guidance = part("-guidance");
    const guidanceText = settled && entry !== null ? agentGuidance(kind, entry) : "";
    show(guidance, guidanceText !== "");
    setText(guidance, guidanceText);

    show(part("-setup"), settled && entry?.status === "not_installed");
    show(part("-repair-guide"), settled && entry !== null && entry.status !== "not_installed" &&
      !(entry.status === "detected" && entry.authStatus === "signed_in"));

    const command = platform ? g.install[platform] : null;
    setText(part("-install-label"), command
      ? `Install ${g.name} in ${platform === "windows" ? "Windows PowerShell" : "Terminal on this Mac"}:`
      : `Install ${g.name} using the official ${platform === "windows" ? "Windows" : platform === "macos" ? "macOS" : "installation"} guide.`);
    const installCommand = part("-install-command");
    show(installCommand, command != null);
    setText(installCommand, command ?? "");
    const prerequisite = part("-install-prerequisite");
    show(prerequisite, command != null);
    setText(prerequisite, platform ? g.prerequisite[platform] : "");
    setText(part("-login-label"),
      `Open a new ${platform === "windows" ? "PowerShell" : "terminal"} window and sign in with your ${g.account} account:`);

    setText(part("-path"), pending ? plainText(chosen ?? "Automatic detection will be used after saving.")
      : typeof entry?.path === "string" ? plainText(entry.path)
        : scanning ? "Looking for an installed command…" : "No executable found.");
    const source = part("-source");
    show(source, !pending && typeof entry?.source === "string");
    setText(source, typeof entry?.source === "string" ? `Found via ${entry.source}` : "");
    setText(part("-selection"), chosen === null ? "Automatic detection" : plainText(chosen));
    show(part("-pending"), pending);

    const inEdit = edit.autoApproveAgents.includes(kind);
    const inSaved = Array.isArray(saved.autoApproveAgents) && saved.autoApproveAgents.includes(kind);
    const autoApprove = part("-auto-approve");
    setChecked(autoApprove, inEdit);
    setDisabled(autoApprove, d.pageBusy);
    const autoStatus = part("-auto-approve-status");
    show(autoStatus, inSaved);
    setText(autoStatus, inSaved ? "Auto-approval enabled on this computer" : "");
    show(part("-auto-approve-pending"), inEdit !== inSaved);
    setDisabled(byId(`choose-${kind}`), d.pageBusy);
    setDisabled(byId(`auto-${kind}`), d.pageBusy || chosen === null);
  }
}

// ---------------------------------------------------------------------------
// Projects card

function projectEntry(project) {
  const entry = document.createElement("div");
  entry.className = "project-description";
  const name = document.createElement("strong");
  name.textContent = plainText(project.name);
  const path = document.createElement("p");
  path.className = "project-path";
  path.textContent = plainText(project.path);
  entry.append(name, path);
  return entry;
}

// Rebuilds a list of project entries only when its text form changes.
function renderEntryList(list, projects, keyName) {
  const key = JSON.stringify(projects.map((p) => [p.name, p.path]));
  if (page[keyName] === key) return;
  page[keyName] = key;
  list.replaceChildren(...projects.map(projectEntry));
}

function catalogOf(view) {
  const catalog = view.projectCatalog ?? {};
  return {
    projects: Array.isArray(catalog.projects) ? catalog.projects : [],
    pending: catalog.pending === true,
    error: typeof catalog.error === "string" ? catalog.error : null,
  };
}

function readScanResult(reply) {
  return {
    projects: Array.isArray(reply?.projects) ? reply.projects.filter((p) => p != null && typeof p === "object") : [],
    warnings: Array.isArray(reply?.warnings) ? reply.warnings.map(String) : [],
    truncated: reply?.truncated === true,
  };
}

function renderProjects() {
  const view = page.lastView;
  if (view === null) return;
  const d = derive(view);
  const busy = d.pageBusy;
  const saved = view.config ?? {};
  const edit = page.editCopy;
  const catalog = catalogOf(view);
  const canShare = d.paired && view.hasCredential === true && view.loadingConnection !== true;
  const includeRecent = byId("include-recent-workspaces");
  const searchChanged = edit !== null && (
    (edit.allowRemoteProjectSearch === true) !== (saved.allowRemoteProjectSearch === true) ||
    includeRecent.checked !== (saved.includeRecentProjectWorkspaces === true) ||
    !sameList(page.scanRoots.map((root) => root.path), Array.isArray(saved.projectSearchRoots) ? saved.projectSearchRoots : []));

  // Panel and its toggle.
  show(byId("discovery-panel"), page.discoveryOpen);
  const toggle = byId("open-discovery");
  toggle.setAttribute("aria-expanded", page.discoveryOpen ? "true" : "false");
  setText(toggle, page.discoveryOpen ? "Hide search" : "Find my projects");
  setDisabled(toggle, page.actionRunning || view.scanningProjects === true);

  // Status lines.
  const count = catalog.projects.length;
  setText(byId("catalog-status"), view.scanningProjects === true ? "Searching approved folders on this computer…"
    : catalog.pending ? "Your project-sharing change is saved on this computer and waiting to be sent. It will retry when connected."
      : count > 0 ? `${count} ${count === 1 ? "project suggestion sent" : "project suggestions sent"} to Tidewell. Review them in Projects → From your computers.`
        : "Use local search to review projects before sharing them.");
  setText(byId("remote-project-status"), saved.allowRemoteProjectSearch !== true ? "Phone project searches are off."
    : canShare ? `Phone project searches enabled${saved.paused === true ? " · task receiving is paused" : ""}.`
      : "Phone project searches enabled in settings. Pair this computer to receive requests.");

  // Phone-search setting.
  const allowRemote = byId("allow-remote-project-search");
  if (edit !== null) setChecked(allowRemote, edit.allowRemoteProjectSearch === true);
  setDisabled(allowRemote, busy);
  show(byId("remote-project-pending"), searchChanged);
  setDisabled(byId("save-project-search"), busy || !searchChanged);

  const catalogError = byId("catalog-error");
  show(catalogError, catalog.error !== null);
  setText(catalogError, catalog.error ?? "");

  // Search folders.
  const rootsKey = JSON.stringify([page.scanRoots, busy]);
  const roots = byId("scan-roots");
  if (rootsKey !== page.scanRootsKey) {
    page.scanRootsKey = rootsKey;
    roots.replaceChildren(...page.scanRoots.map((root) => {
      const row = document.createElement("div");
      row.className = "scan-root";
      const path = document.createElement("p");
      path.className = "project-path";
      path.textContent = plainText(root.path);
      const remove = document.createElement("button");
      remove.type = "button";
      remove.className = "quiet";
      remove.textContent = "Remove";
      remove.setAttribute("aria-label", `Remove search folder ${plainText(root.label)}`);
      remove.addEventListener("click", () => {
        if (isBusy()) return;
        const index = page.scanRoots.indexOf(root);
        page.scanRoots = page.scanRoots.filter((r) => r.id !== root.id);
        renderProjects();
        focusAfterRemoval(roots, index, byId("add-scan-root"));
      });
      row.append(path, remove);
      return row;
    }));
  }
  for (const button of roots.querySelectorAll("button")) setDisabled(button, busy);

  // Search controls.
  setDisabled(byId("add-scan-root"), busy || page.scanRoots.length >= 5);
  setDisabled(byId("choose-project-folder"), busy);
  setDisabled(includeRecent, busy);
  const find = byId("find-projects");
  const savedFolders = Array.isArray(saved.workspaces) ? saved.workspaces : [];
  setDisabled(find, busy || (page.scanRoots.length === 0 && !includeRecent.checked && savedFolders.length === 0));
  setText(find, view.scanningProjects === true ? "Searching…" : "Find projects");

  // Step 2: the found projects.
  const result = page.scanResult;
  show(byId("scan-results"), result !== null);
  const ticked = page.selectedProjectIds.length;
  if (result !== null) {
    setText(byId("project-scan-status"), `${result.projects.length} found · ${ticked} selected` +
      (result.truncated ? " · Search limit reached; choose a more specific folder to find others." : ""));
    const warnings = byId("project-scan-warnings");
    show(warnings, result.warnings.length > 0);
    setText(warnings, result.warnings.join("\n"));
  }
  setDisabled(byId("project-search"), busy);
  renderCandidates();
  const review = byId("review-projects");
  setDisabled(review, busy || ticked === 0);
  setText(review, `Review ${ticked > 0 ? `${ticked} ` : ""}selected ${ticked === 1 ? "project" : "projects"}`);

  // Step 3: review before sending.
  show(byId("project-review"), page.reviewOpen);
  const chosen = result === null ? [] : result.projects.filter((p) => page.selectedProjectIds.includes(p.id));
  renderEntryList(byId("review-project-list"), chosen, "reviewKey");
  show(byId("pair-before-sharing"), !canShare);
  setDisabled(byId("confirm-share-projects"), busy || !canShare || catalog.pending || ticked === 0);
  setDisabled(byId("cancel-project-review"), busy);

  // Suggestions already shared.
  show(byId("shared-projects-details"), catalog.projects.length > 0 || catalog.pending);
  renderEntryList(byId("shared-project-list"), catalog.projects, "sharedKey");
  setDisabled(byId("clear-shared-projects"), busy || !canShare);
  show(byId("clear-catalog-review"), page.clearConfirmOpen);
  setDisabled(byId("confirm-clear-catalog"), busy || !canShare);
  setDisabled(byId("cancel-clear-catalog"), busy);
}

// The found projects that match the filter. A render that brings the same
// result only sets the ticks, so focus and ticks stay where they are.
function renderCandidates() {
  const view = page.lastView;
  if (view === null) return;
  const busy = derive(view).pageBusy;
  const projects = page.scanResult?.projects ?? [];
  const filter = byId("project-search").value.trim().toLocaleLowerCase();
  const visible = projects.filter((p) => `${p.name} ${p.path}`.toLocaleLowerCase().includes(filter));
  const list = byId("project-candidates");
  const key = JSON.stringify([projects, filter, busy]);
  if (key === page.candidatesKey) {
    for (const box of list.querySelectorAll("input")) setChecked(box, page.selectedProjectIds.includes(box.dataset.id));
  } else {
    page.candidatesKey = key;
    list.replaceChildren(...visible.map((project) => {
      const row = document.createElement("label");
      row.className = "discovered-project";
      const box = document.createElement("input");
      box.type = "checkbox";
      box.dataset.id = String(project.id);
      box.checked = page.selectedProjectIds.includes(project.id);
      box.disabled = busy;
      box.setAttribute("aria-label", `Select ${plainText(project.name)} at ${plainText(project.path)}`);
      box.addEventListener("change", () => {
        if (isBusy()) {
          box.checked = page.selectedProjectIds.includes(project.id);
          return;
        }
        page.selectedProjectIds = page.selectedProjectIds.filter((id) => id !== project.id);
        if (box.checked) page.selectedProjectIds.push(project.id);
        page.reviewOpen = false;
        renderProjects();
      });
      row.append(box, projectEntry(project));
      if (typeof project.reason === "string" && project.reason !== "") {
        const reason = document.createElement("p");
        reason.className = "footnote";
        reason.textContent = project.reason;
        row.append(reason);
      }
      return row;
    }));
  }
  const empty = byId("no-project-results");
  show(empty, visible.length === 0);
  setText(empty, visible.length > 0 ? "" : projects.length > 0 ? "No projects match this search."
    : "No projects found. Choose another folder or include recent editor workspaces.");
}

// ---------------------------------------------------------------------------
// Actions

// Runs one action at a time; a second request while one runs is dropped.
async function runAction(step, reload = false) {
  if (page.actionRunning) return;
  page.actionRunning = true;
  page.actionError = null;
  renderPage();
  try {
    let succeeded = true;
    try {
      await step();
    } catch (failure) {
      page.actionError = failureText(failure);
      succeeded = false;
    }
    if (succeeded) await refreshState(reload);
  } finally {
    page.actionRunning = false;
    renderPage();
  }
}

function on(id, event, handler) {
  byId(id).addEventListener(event, handler);
}

function attachHandlers() {
  const saveSettings = () => runAction(() => invokeCommand("save_settings", { config: settingsForSave() }), true);
  on("save", "click", saveSettings);
  on("save-update-settings", "click", saveSettings);
  on("open-dashboard", "click", () => runAction(() => invokeCommand("open_web_dashboard")));
  on("automatic-updates", "change", (event) => {
    if (isBusy() || page.editCopy === null) return;
    page.editCopy.automaticUpdates = event.target.checked;
    renderPage();
  });
  on("check-updates", "click", () => runAction(() => invokeCommand("check_for_updates")));
  on("install-update", "click", () => runAction(() => invokeCommand("install_update")));

  on("pair", "click", () => runAction(async () => {
    await invokeCommand("save_settings", { config: settingsForSave() });
    await invokeCommand("begin_pairing");
  }, true));
  on("pause", "click", () => runAction(() =>
    invokeCommand("set_paused", { paused: page.lastView?.config?.paused !== true })));
  on("disconnect", "click", () => {
    if (page.actionRunning) return;
    page.disconnectConfirmOpen = true;
    renderPage();
    byId("cancel-disconnect").focus();
  });
  on("cancel-disconnect", "click", () => {
    page.disconnectConfirmOpen = false;
    renderPage();
    byId("disconnect").focus();
  });
  on("confirm-disconnect", "click", () => runAction(async () => {
    await invokeCommand("disconnect");
    page.disconnectConfirmOpen = false;
  }, true));

  on("add-folder", "click", () => runAction(async () => {
    const folder = await invokeCommand("choose_folder");
    if (folder == null || page.editCopy === null) return;
    if (page.editCopy.workspaces.some((w) => w.path === folder.path)) return;
    page.editCopy.workspaces.push(folder);
    renderFolders();
  }));
  on("autostart", "change", (event) => {
    // Read before the action's render pass puts the box back to the view's value.
    const enabled = event.target.checked;
    runAction(() => invokeCommand("set_autostart", { enabled }));
  });
  on("stop", "click", () => {
    const task = page.lastView?.active;
    if (task != null) runAction(() => invokeCommand("stop_task", { taskId: task.id }));
  });
  on("open-claude-session", "click", () => {
    const session = page.lastView?.lastAgentSession;
    if (session != null) runAction(() => invokeCommand("open_claude_session", { taskId: session.taskId }));
  });
  const answer = (approve) => runAction(() =>
    invokeCommand("answer_approval", { id: page.lastView?.active?.approval?.id, approve }));
  on("approve", "click", () => answer(true));
  on("deny", "click", () => answer(false));

  attachAgentHandlers();
  attachProjectHandlers(saveSettings);
}

function attachAgentHandlers() {
  on("scan-agents", "click", () => {
    if (isBusy()) return;
    page.agentScanRunning = true;
    runAction(async () => {
      try {
        await invokeCommand("scan_agents");
      } finally {
        page.agentScanRunning = false;
      }
    });
  });
  for (const kind of agentKinds) {
    const key = agentPathKeys.get(kind);
    on(`${kind}-auto-approve`, "change", (event) => {
      if (isBusy() || page.editCopy === null) return;
      const list = page.editCopy.autoApproveAgents.filter((k) => k !== kind);
      if (event.target.checked) list.push(kind);
      page.editCopy.autoApproveAgents = list;
      renderPage();
    });
    const openGuide = () => runAction(() => invokeCommand("open_agent_setup", { agent: kind }));
    on(`${kind}-install-guide`, "click", openGuide);
    on(`${kind}-repair-guide`, "click", openGuide);
    on(`choose-${kind}`, "click", () => runAction(async () => {
      const path = await invokeCommand("choose_agent");
      if (typeof path === "string" && page.editCopy !== null) page.editCopy[key] = path;
    }));
    on(`auto-${kind}`, "click", () => {
      if (isBusy() || page.editCopy === null) return;
      page.editCopy[key] = null;
      renderPage();
    });
  }
  // A setup command is there to be copied: focus or a click selects all of it.
  for (const block of document.querySelectorAll(".setup-command")) {
    const selectAll = () => {
      const range = document.createRange();
      range.selectNodeContents(block);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    };
    block.addEventListener("focus", selectAll);
    block.addEventListener("click", selectAll);
  }
}

function attachProjectHandlers(saveSettings) {
  on("save-project-search", "click", saveSettings);
  on("allow-remote-project-search", "change", (event) => {
    if (isBusy() || page.editCopy === null) return;
    page.editCopy.allowRemoteProjectSearch = event.target.checked;
    renderProjects();
  });
  on("open-discovery", "click", () => {
    page.discoveryOpen = !page.discoveryOpen;
    renderProjects();
  });
  on("add-scan-root", "click", () => runAction(async () => {
    const folder = await invokeCommand("choose_folder", { forSearch: true });
    if (folder == null || page.scanRoots.some((root) => root.path === folder.path)) return;
    page.scanRoots.push({ id: folder.id, label: folder.label, path: folder.path });
  }));
  on("choose-project-folder", "click", () => runAction(async () => {
    const project = await invokeCommand("choose_project_folder");
    if (project == null) return;
    page.scanResult ??= { projects: [], warnings: [], truncated: false };
    if (!page.scanResult.projects.some((p) => p.id === project.id)) page.scanResult.projects.push(project);
    page.reviewOpen = false;
  }));
  on("include-recent-workspaces", "change", renderProjects);
  on("project-search", "input", renderCandidates);
  on("find-projects", "click", () => runAction(async () => {
    page.selectedProjectIds = [];
    page.reviewOpen = false;
    page.scanResult = null;
    const reply = await invokeCommand("scan_projects", {
      roots: page.scanRoots.map((root) => root.path),
      includeRecentWorkspaces: byId("include-recent-workspaces").checked,
    });
    page.scanResult = readScanResult(reply);
  }));
  on("review-projects", "click", () => {
    page.reviewOpen = true;
    renderProjects();
    byId("project-review").scrollIntoView({ behavior: "smooth", block: "nearest" });
  });
  on("cancel-project-review", "click", () => {
    page.reviewOpen = false;
    renderProjects();
  });
  on("confirm-share-projects", "click", () => runAction(async () => {
    await invokeCommand("share_project_catalog", { projectIds: [...page.selectedProjectIds] });
    page.reviewOpen = false;
  }));
  on("clear-shared-projects", "click", () => {
    page.clearConfirmOpen = true;
    renderProjects();
  });
  on("cancel-clear-catalog", "click", () => {
    page.clearConfirmOpen = false;
    renderProjects();
  });
  on("confirm-clear-catalog", "click", () => runAction(async () => {
    await invokeCommand("clear_project_catalog");
    page.clearConfirmOpen = false;
  }));
}

// ---------------------------------------------------------------------------
// Start

function start() {
  byId("app").innerHTML = template;
  attachHandlers();
  refreshState();
  invokeCommand("receiver_platform").then((platform) => {
    if (platform === "windows" || platform === "macos") {
      page.pagePlatform = platform;
      renderAgents();
    }
  }, () => {});
  // The poll runs only while the window shows the page; shown again, the
  // page reads the state at once.
  let poll = null;
  const startPolling = () => {
    poll ??= setInterval(() => {
      if (!page.actionRunning) refreshState();
    }, 1000);
  };
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) {
      clearInterval(poll);
      poll = null;
      return;
    }
    if (!page.actionRunning) refreshState();
    startPolling();
  });
  if (!document.hidden) startPolling();
}

// The document names the style sheet after the script, so the module may run
// before the sheet has loaded: the page starts once it has, so that its first
// render already has its layout (the output block follows its end only if it
// is then the height the sheet gives it).
if (document.readyState === "complete") start();
else window.addEventListener("load", start, { once: true });
