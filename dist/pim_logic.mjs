// The local assistant page's logic (dist/index.html): the model choices, the
// "/" menu's rows and filtering, and the paths that the assistant's navigation
// directives lead to. No DOM access, so it runs under node --test as it is.

export const MODEL_KEY = "orvaneos.localbrain.model";
export const DEFAULT_MODEL = "sonnet";
const TOOL_PREFIX = "mcp__orvaneos__";

const MODELS = [
  { id: "default", label: "Default", desc: "your Claude Code's setting" },
  { id: "opus", label: "Opus", desc: "most capable" },
  { id: "sonnet", label: "Sonnet", desc: "balanced" },
  { id: "haiku", label: "Haiku", desc: "fastest" },
];

export const OLLAMA_SYS =
  "You are Pim, a helpful assistant running LOCALLY on the user's own machine via Ollama. " +
  "In this local mode you have NO access to OrvaneOS tools or business data — answer from general " +
  "knowledge and help the user think and write. Be concise, warm, and direct. If a request needs live " +
  "business data or to actually send/do something, say that needs Pim on the Claude Code brain, where the tools live.";

// Null prototypes so names like "constructor" never resolve to a route.
const APP_ROUTES = Object.assign(Object.create(null), {
  dashboard: "/dashboard",
  contacts: "/crm/contacts",
  deals: "/crm/deals",
  sequences: "/crm/sequences",
  pages: "/web/pages",
  forms: "/web/forms",
  domains: "/web/domains",
  analytics: "/web/analytics",
  funnels: "/web/funnels",
  inbox: "/inbox",
  approvals: "/approvals",
  imports: "/crm/imports",
  integrations: "/integrations",
  settings: "/settings",
  studio: "/web/studio",
});

const FORM_ROUTES = Object.assign(Object.create(null), {
  contact: "/crm/contacts/new",
  deal: "/crm/deals/new",
  form: "/web/forms/new",
  sequence: "/crm/sequences/new",
  page: "/web/pages/new",
  workflow: "/settings/workflows/new",
});

export const MENU_HEADER = "Brain — what powers this chat";
const GROUP_TITLES = {
  claude: "On your Claude subscription",
  ollama: "Local · Ollama (no tools)",
};
const NO_OLLAMA_ROW = "Local · run Ollama to use a local model";

export function isLocalModel(id) {
  return typeof id === "string" && id.startsWith("ollama:");
}

export function modelPillText(id) {
  if (isLocalModel(id)) return "local: " + id.slice("ollama:".length);
  const entry = MODELS.find((m) => m.id === id);
  return "model: " + (entry ? entry.label.toLowerCase() : id);
}

export function stripToolPrefix(name) {
  return name.startsWith(TOOL_PREFIX) ? name.slice(TOOL_PREFIX.length) : name;
}

function asText(v) {
  return v === null || v === undefined ? "" : String(v);
}

// Query string of an object's members (null/undefined skipped), "+" for spaces.
export function navQuery(obj) {
  if (obj === null || typeof obj !== "object") return "";
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(obj)) {
    if (value === null || value === undefined) continue;
    params.append(key, String(value));
  }
  const qs = params.toString();
  return qs ? "?" + qs : "";
}

// Turns a tool-use directive into { path, label, auto }, or null when it leads nowhere.
export function resolveNavPath(name, input) {
  const tool = stripToolPrefix(asText(name));
  const args = input !== null && typeof input === "object" ? input : {};
  if (tool === "navigate") {
    const target = asText(args.target).trim();
    let path = APP_ROUTES[target];
    if (path === undefined) {
      if (!target.startsWith("/")) return null;
      path = target;
    }
    if (args.record_id) path += "/" + String(args.record_id);
    path += navQuery(args.filters);
    return { path, label: target, auto: args.auto === true };
  }
  if (tool === "set_filter") {
    const surface = asText(args.surface).trim();
    if (!surface) return null;
    const path = (surface.startsWith("/") ? surface : "/" + surface) + navQuery(args.filters);
    return { path, label: surface, auto: true };
  }
  if (tool === "open_form") {
    const formType = asText(args.form_type).trim();
    const base = FORM_ROUTES[formType];
    if (base === undefined) return null;
    return { path: base + navQuery(args.prefill), label: formType + " form", auto: true };
  }
  return null;
}

// Every menu item: the Claude Code choices, then one per local model.
export function menuItems(ollamaModels) {
  const items = MODELS.map((m) => ({ group: "claude", id: m.id, label: m.label, desc: m.desc }));
  for (const name of ollamaModels || []) {
    items.push({ group: "ollama", id: "ollama:" + name, label: name, desc: "local · Ollama" });
  }
  return items;
}

function menuFilterText(text) {
  let f = asText(text).toLowerCase();
  if (f.startsWith("/")) f = f.slice(1);
  if (f.startsWith("model")) f = f.slice("model".length).replace(/^\s+/, "");
  return f;
}

export function filterMenuItems(items, text) {
  const f = menuFilterText(text);
  if (!f) return items.slice();
  return items.filter((it) => it.label.toLowerCase().includes(f) || it.id.includes(f));
}

// Rows as drawn: header, a group row before each group's first item, items, and the
// "run Ollama" hint last when no local model is known.
export function menuRows(shown, ollamaKnown) {
  const rows = [{ kind: "header", text: MENU_HEADER }];
  let group = null;
  shown.forEach((item, index) => {
    if (item.group !== group) {
      group = item.group;
      rows.push({ kind: "group", text: GROUP_TITLES[group] });
    }
    rows.push({ kind: "item", item, index });
  });
  if (!ollamaKnown) rows.push({ kind: "group", text: NO_OLLAMA_ROW });
  return rows;
}

export function wrapIndex(index, delta, length) {
  if (length <= 0) return 0;
  return (((index + delta) % length) + length) % length;
}
