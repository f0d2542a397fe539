/**
 * The page side of the native contract.
 *
 * The shell injects `window.__velto = { label }` before any script runs and
 * answers commands posted to `window.webkit.messageHandlers.velto` with
 * `{ok: result}` or `{err: text}`. Events arrive through
 * `window.__velto.dispatch(event, payload, target)`; target null means every
 * window. Events that reach the page before this bundle installs `dispatch`
 * are kept by the injected script (in `window.__velto.queue` as
 * `[event, payload, target]` triples, or replayed when `dispatch` is assigned)
 * and delivered once the page has subscribed.
 *
 * Commands and events are named from the table shared with the native side
 * (config/names.json, as ../generated/names): a name outside it does not type-check.
 */
import { COMMAND, type CommandName, type EventName } from "../generated/names";

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;
export type Scope = "window" | "global";

type QueuedEvent = [string, unknown, string | null | undefined];

interface VeltoGlobal {
  label?: string;
  dispatch?: (event: string, payload: unknown, target?: string | null) => void;
  queue?: QueuedEvent[];
}

interface MessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    __velto?: VeltoGlobal;
    webkit?: { messageHandlers?: { velto?: MessageHandler } };
  }
}

/** The label of this page's window, read once when the bundle loads. */
export const windowLabel: string = typeof window.__velto?.label === "string" ? window.__velto.label : "main";

interface Subscription {
  event: string;
  handler: EventHandler;
  scope: Scope;
}

const subscriptions = new Set<Subscription>();

function deliver(event: string, payload: unknown, target?: string | null): void {
  for (const sub of [...subscriptions]) {
    if (sub.event !== event) continue;
    if (sub.scope === "window" && target != null && target !== windowLabel) continue;
    try {
      sub.handler(payload);
    } catch (error) {
      console.error(`Handler of "${event}" failed:`, error);
    }
  }
}

// Events that arrived before the pages subscribed; null once delivery started.
let held: QueuedEvent[] | null = [];

/**
 * Takes over event delivery from the injected script. Events, including the
 * ones the injected script kept, are held until startEventDelivery() is called
 * after the first render, so a page's subscriptions see them.
 */
export function installEventDispatch(): void {
  const velto: VeltoGlobal = window.__velto ?? (window.__velto = {});
  if (Array.isArray(velto.queue)) held?.push(...velto.queue.splice(0));
  velto.dispatch = (event, payload, target) => {
    if (typeof event !== "string") return;
    if (held) held.push([event, payload, target ?? null]);
    else deliver(event, payload, target ?? null);
  };
}

// A page loaded as a chunk of its own subscribes only once the chunk has come:
// until then the first render's call to startEventDelivery() waits for it.
let waitingForLazyPage = false;
let deliveryAsked = false;

/** Keeps the held events until releaseEventDelivery(): a lazily loaded page is on its way. */
export function holdEventDelivery(): void {
  waitingForLazyPage = true;
}

/** The lazily loaded page has mounted (and subscribed): delivery starts if it was asked. */
export function releaseEventDelivery(): void {
  waitingForLazyPage = false;
  if (deliveryAsked) startEventDelivery();
}

/** Delivers the held events and every later one at once. */
export function startEventDelivery(): void {
  deliveryAsked = true;
  if (waitingForLazyPage) return;
  const early = held ?? [];
  held = null;
  for (const item of early) {
    if (Array.isArray(item) && typeof item[0] === "string") deliver(item[0], item[1], item[2] ?? null);
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Sends a named command and yields its result, or rejects with its error text. */
export async function invoke<T = unknown>(cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.velto;
  if (!handler) throw new Error(`${cmd}: native bridge unavailable`);
  let reply: unknown;
  try {
    reply = await handler.postMessage({ cmd, args });
  } catch (error) {
    throw new Error(errorText(error));
  }
  if (reply && typeof reply === "object") {
    const r = reply as { ok?: unknown; err?: unknown };
    if ("err" in r) throw new Error(errorText(r.err));
    if ("ok" in r) return r.ok as T;
  }
  throw new Error(`${cmd}: malformed reply`);
}

function listen(event: EventName, handler: EventHandler, scope: Scope): Promise<Unlisten> {
  const sub: Subscription = { event, handler, scope };
  subscriptions.add(sub);
  // Subscriptions are confirmed asynchronously, as a shell-backed listener
  // would be; callers must cope with a confirmation that arrives late.
  return Promise.resolve(() => {
    subscriptions.delete(sub);
  });
}

/** Every emission of the event, whatever window it was addressed to. */
export function listenGlobal(event: EventName, handler: EventHandler): Promise<Unlisten> {
  return listen(event, handler, "global");
}

/** Emissions broadcast to every window or addressed to this one. */
export function listenWindow(event: EventName, handler: EventHandler): Promise<Unlisten> {
  return listen(event, handler, "window");
}

/** Broadcasts an event to the native side and every window (this one included). */
export function emit(event: EventName, payload: unknown = null): Promise<void> {
  return invoke<unknown>(COMMAND.shell.emit, { event, payload }).then(() => undefined);
}

/** Number of live subscriptions; used by tests to check nothing leaks. */
export function subscriptionCount(): number {
  return subscriptions.size;
}
