import { afterEach, describe, expect, it, vi } from "vitest";

type Dispatch = (event: string, payload: unknown, target?: string | null) => void;

// Injected scripts of the two kinds a shell may use for events that arrive
// before the bundle: a plain queue array, or a `dispatch` accessor that replays
// them when the bundle assigns its own function.
function queueStyle(label: string) {
  const queue: unknown[] = [];
  return { label, queue, dispatch: (e: string, p: unknown, t?: string | null) => void queue.push([e, p, t]) };
}

function accessorStyle(label: string) {
  const queued: [string, unknown, string | null | undefined][] = [];
  let handler: Dispatch | null = null;
  const velto = { label } as { label: string; dispatch: Dispatch };
  Object.defineProperty(velto, "dispatch", {
    get: () => handler ?? ((e: string, p: unknown, t?: string | null) => void queued.push([e, p, t])),
    set: (fn: Dispatch) => {
      handler = fn;
      queued.splice(0).forEach(([e, p, t]) => fn(e, p, t));
    },
  });
  return velto;
}

const original = window.__velto;
afterEach(() => {
  window.__velto = original;
  vi.resetModules();
});

describe.each([
  ["a queue", queueStyle],
  ["a replaying dispatch accessor", accessorStyle],
])("events sent before the bundle loads, kept by %s", (_name, bootstrap) => {
  it("reach the page's subscriptions once delivery starts, in order, and later ones follow", async () => {
    const velto = bootstrap("inline-preview");
    window.__velto = velto;
    velto.dispatch("inline-translation-chunk", "a", null);
    velto.dispatch("inline-translation-chunk", "b", "other-window");
    velto.dispatch("inline-translation-chunk", "c", null);
    vi.resetModules();
    const bridge = await import("./bridge");
    expect(bridge.windowLabel).toBe("inline-preview");
    bridge.installEventDispatch();
    const seen: unknown[] = [];
    await bridge.listenWindow("inline-translation-chunk", (p) => seen.push(p));
    velto.dispatch("inline-translation-chunk", "d", null);
    expect(seen).toEqual([]);
    bridge.startEventDelivery();
    velto.dispatch("inline-translation-chunk", "e", "inline-preview");
    expect(seen).toEqual(["a", "c", "d", "e"]);
  });
});

describe("a page loaded as a chunk of its own", () => {
  it("gets the events sent before it mounted, once it has subscribed", async () => {
    const velto = queueStyle("main");
    window.__velto = velto as unknown as typeof window.__velto;
    velto.dispatch("update-ready", "0.2.3", null);
    vi.resetModules();
    const bridge = await import("./bridge");
    bridge.installEventDispatch();
    bridge.holdEventDelivery();
    // The first render's delivery comes before the chunk: nobody listens yet.
    bridge.startEventDelivery();
    const seen: unknown[] = [];
    await bridge.listenGlobal("update-ready", (p) => seen.push(p));
    expect(seen).toEqual([]);
    bridge.releaseEventDelivery();
    expect(seen).toEqual(["0.2.3"]);
    velto.dispatch("update-ready", "0.2.4", null);
    expect(seen).toEqual(["0.2.3", "0.2.4"]);
  });
});
