// Drives the built bundle in headless Chromium with a fake native side that
// speaks the page <-> native contract: window.__velto.label injected before any
// script, commands posted to window.webkit.messageHandlers.velto answered with
// {ok} / {err}, events delivered through window.__velto.dispatch.
import { readFile } from "node:fs/promises";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { chromium } from "playwright-core";

export const DIST = process.env.VELTO_DIST ?? resolve(import.meta.dirname, "../../dist");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
export let ORIGIN = "";

// The service the fake native side names (get_service), as the built-in one
// would be. Tests never reach it: by default its requests are refused (the
// service is down); a test may answer them itself.
export const SERVICE_BASE_URL = "http://127.0.0.1:54330";
export const SERVICE_API_KEY = "browser-test-api-key";

/** get_service's answer for a service the user chose, or the built-in one. */
export function serviceAnswer({ baseUrl = SERVICE_BASE_URL, apiKey = SERVICE_API_KEY, source = "built-in" } = {}) {
  return {
    baseUrl,
    apiKey,
    source,
    user: source === "user" ? { baseUrl, hasKey: true } : null,
    system: { baseUrl: null, file: "/etc/velto/velto.json" },
    builtIn: { baseUrl: SERVICE_BASE_URL },
    setAside: [],
  };
}

// Serves the built files on loopback, as the shell serves them from memory.
async function serveDist() {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const file = path === "/" ? "/index.html" : path;
    try {
      const body = await readFile(join(DIST, normalize(file)));
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return server;
}

export async function launch() {
  const server = await serveDist();
  ORIGIN = `http://127.0.0.1:${server.address().port}`;
  const userDataDir = mkdtempSync(join(tmpdir(), "velto-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // Only loopback resolves: the pages must work with the network off (web fonts fail).
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    ],
    timeout: 30000,
  });
  await context.route(`${SERVICE_BASE_URL}/**`, (route) => route.abort("connectionrefused"));
  const close = async () => {
    await context.close();
    server.close();
    rmSync(userDataDir, { recursive: true, force: true });
  };
  return { context, close };
}

/**
 * The fake native side: one per test. Commands are answered from `handlers`
 * (name -> (args, label) => result, throwing for an error); every call is
 * recorded. shell:emit reaches every open page, as the real shell does.
 */
// The page each window loads, as the program creates it (index.html otherwise).
export const PAGE_OF_LABEL = { "inline-preview": "preview.html" };

export class FakeNative {
  constructor(context, handlers = {}) {
    this.context = context;
    this.handlers = handlers;
    this.calls = [];
    this.emitted = [];
    this.pages = new Map();
    // The program's session file: the sign-in client's items (nativeStorage.ts).
    this.sessionItems = new Map();
  }

  async open(label, { width, height, query = "" } = {}) {
    const page = await this.context.newPage();
    if (width && height) await page.setViewportSize({ width, height });
    return this.adopt(label, page, query);
  }

  /** Injects the native side into a page the caller made, then loads the bundle in it. */
  async adopt(label, page, query = "") {
    page.on("pageerror", (e) => (this.pageErrors ??= []).push(`${label}: ${e.message}`));
    await page.exposeBinding("__veltoHost", (_source, cmd, args) => this.handle(label, cmd, args));
    await page.addInitScript((lbl) => {
      const queue = [];
      window.__velto = { label: lbl, queue, dispatch: (e, p, t) => queue.push([e, p, t]) };
      window.webkit = {
        messageHandlers: {
          velto: { postMessage: (msg) => window.__veltoHost(msg.cmd, msg.args ?? {}) },
        },
      };
    }, label);
    // Events for a page that is still loading wait, as the shell's injected queue makes them.
    const waiting = [];
    this.pages.set(label, { page, waiting });
    page.on("close", () => this.pages.delete(label));
    await page.goto(`${ORIGIN}/${PAGE_OF_LABEL[label] ?? ""}${query}`);
    // Deliver in order, including what arrives meanwhile; switch to direct delivery
    // only once nothing is left (no await between the check and the switch).
    while (waiting.length) await this.deliver(page, waiting.shift());
    const entry = this.pages.get(label);
    if (entry) entry.waiting = null;
    return page;
  }

  async handle(label, cmd, args) {
    this.calls.push({ label, cmd, args, at: Date.now() });
    if (cmd === "shell:emit") {
      this.emitted.push({ label, event: args.event, payload: args.payload });
      await this.broadcast(args.event, args.payload ?? null);
      return { ok: null };
    }
    const handler = this.handlers[cmd] ?? this.sessionCommand(cmd);
    if (!handler) return { err: `unknown command ${cmd}` };
    try {
      return { ok: (await handler(args, label)) ?? null };
    } catch (error) {
      return { err: String(error?.message ?? error) };
    }
  }

  /** The program's own keeping of the sign-in client's items, unless a test answers them. */
  sessionCommand(cmd) {
    const items = this.sessionItems;
    return {
      get_session_item: ({ key }) => items.get(key) ?? null,
      set_session_item: ({ key, value }) => void items.set(key, value),
      remove_session_item: ({ key }) => void items.delete(key),
      take_dropped_session: () => false,
    }[cmd];
  }

  async broadcast(event, payload, target = null) {
    await Promise.all(
      [...this.pages.values()].map((entry) =>
        entry.waiting
          ? entry.waiting.push([event, payload, target])
          : this.deliver(entry.page, [event, payload, target]),
      ),
    );
  }

  deliver(page, args) {
    return page.evaluate(([e, d, t]) => window.__velto.dispatch(e, d, t), args).catch(() => {});
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

export const PREFS = {
  get_target_language: () => "en",
  get_action_mode: () => "translate",
  get_output_mode: () => "replace",
  get_rewrite_style: () => "professional",
  set_target_language: () => null,
  set_action_mode: () => null,
  set_output_mode: () => null,
  set_rewrite_style: () => null,
  get_instructions: () => [{ name: "Shorter", text: "Make it shorter." }],
  get_default_instruction: () => "",
  set_instructions: () => null,
  set_default_instruction: () => null,
  get_inline_instruction: () => ({ name: null, restarted: false }),
  get_history_enabled: () => false,
  list_history: () => ({ entries: [], problem: null }),
  get_service: () => serviceAnswer(),
};
