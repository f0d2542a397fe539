import * as cmd from "../native/commands";

type ItemStorage = Pick<globalThis.Storage, "getItem" | "setItem" | "removeItem">;

/** What the sign-in client stores its session in: its own storage interface, promised. */
export interface SessionStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

/**
 * The sign-in client's storage, kept by the program (the native side's
 * session file) rather than in the page's local storage: the program restores
 * the session at its start and refreshes it until this page's client reads
 * it, so it is signed in before this page exists. An item an earlier build
 * left in local storage moves over on its first read.
 */
export function nativeSessionStorage(local: ItemStorage | null = safeLocalStorage()): SessionStorage {
  return {
    async getItem(key) {
      const kept = await cmd.getSessionItem(key);
      if (kept !== null) return kept;
      const earlier = local?.getItem(key) ?? null;
      if (earlier === null) return null;
      await cmd.setSessionItem(key, earlier);
      local?.removeItem(key);
      return earlier;
    },
    async setItem(key, value) {
      await cmd.setSessionItem(key, value);
    },
    async removeItem(key) {
      await cmd.removeSessionItem(key);
      local?.removeItem(key);
    },
  };
}

function safeLocalStorage(): ItemStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
