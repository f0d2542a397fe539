import { beforeEach, describe, expect, it } from "vitest";
import { callsOf, resetFakeNative } from "../test/fakeNative";
import { nativeSessionStorage } from "./nativeStorage";

/** The program's session file, as the fake native side keeps it. */
function nativeItems(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  resetFakeNative({
    get_session_item: ({ key }) => items.get(key as string) ?? null,
    set_session_item: ({ key, value }) => {
      items.set(key as string, value as string);
      return null;
    },
    remove_session_item: ({ key }) => {
      items.delete(key as string);
      return null;
    },
  });
  return items;
}

function pageStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

describe("nativeSessionStorage", () => {
  beforeEach(() => nativeItems());

  it("keeps the sign-in client's items in the program, not in the page's storage", async () => {
    const items = nativeItems();
    const local = pageStorage();
    const storage = nativeSessionStorage(local);
    await storage.setItem("velto-auth@a", "session");
    expect(await storage.getItem("velto-auth@a")).toBe("session");
    expect(items.get("velto-auth@a")).toBe("session");
    expect(local.items.size).toBe(0);
    await storage.removeItem("velto-auth@a");
    expect(items.has("velto-auth@a")).toBe(false);
    expect(await storage.getItem("velto-auth@a")).toBeNull();
  });

  it("moves an item an earlier build left in the page's storage over on its first read", async () => {
    const items = nativeItems();
    const local = pageStorage({ "velto-auth@a": "old session", "velto-auth@a-code-verifier": "v" });
    const storage = nativeSessionStorage(local);
    expect(await storage.getItem("velto-auth@a")).toBe("old session");
    expect(items.get("velto-auth@a")).toBe("old session");
    expect(local.items.has("velto-auth@a")).toBe(false);
    // The program's copy wins from then on; the other item waits for its own read.
    expect(await storage.getItem("velto-auth@a")).toBe("old session");
    expect(local.items.get("velto-auth@a-code-verifier")).toBe("v");
    expect(callsOf("set_session_item")).toEqual([{ key: "velto-auth@a", value: "old session" }]);
  });

  it("prefers the program's item to one still in the page's storage, and a removal clears both", async () => {
    nativeItems({ "velto-auth@a": "program's session" });
    const local = pageStorage({ "velto-auth@a": "stale session" });
    const storage = nativeSessionStorage(local);
    expect(await storage.getItem("velto-auth@a")).toBe("program's session");
    await storage.removeItem("velto-auth@a");
    expect(local.items.has("velto-auth@a")).toBe(false);
  });

  it("works without page storage, and a failing program call fails the client's call", async () => {
    nativeItems({ "velto-auth@a": "s" });
    expect(await nativeSessionStorage(null).getItem("velto-auth@a")).toBe("s");
    resetFakeNative({});
    await expect(nativeSessionStorage(null).setItem("k", "v")).rejects.toThrow();
  });
});
