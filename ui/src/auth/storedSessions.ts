// The sign-in sessions the page keeps in local storage, one per service
// address: the hosted-auth client stores a session under its storage key and
// the PKCE verifier and user beside it ("<key>-code-verifier", "<key>-user").
// A session only ever goes back to the service that gave it: when the program
// talks to another address (the user chose one, the administrator changed
// the system file), the sessions of every other address are dropped and the
// page says the user was signed out.

/** Where an earlier build kept its one session: it belonged to the built-in service. */
const LEGACY_KEY = "velto-auth";
const PREFIX = "velto-auth@";
const SUFFIXES = ["", "-code-verifier", "-user"];

/**
 * The storage key of a service's session. The address goes in as base64, which
 * has no "-": no address's key with a suffix is another address's key.
 */
export function storageKeyFor(baseUrl: string): string {
  return PREFIX + btoa(baseUrl).replace(/=+$/, "");
}

type Storage = Pick<globalThis.Storage, "getItem" | "setItem" | "removeItem" | "key" | "length">;

function storageKeys(storage: Storage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null) keys.push(key);
  }
  return keys;
}

/**
 * Leaves in storage only the session of the service in use: an earlier
 * build's session moves to the built-in service's key when that is the one in
 * use, every other service's session is removed. True when a session was
 * removed (the user is signed out of it).
 */
export function settleStoredSessions(
  service: { baseUrl: string; builtInBaseUrl: string },
  storage: Storage = window.localStorage,
): boolean {
  const current = storageKeyFor(service.baseUrl);
  const keep = new Set(SUFFIXES.map((s) => current + s));
  let dropped = false;
  if (storage.getItem(LEGACY_KEY) !== null) {
    const adopt = service.baseUrl === service.builtInBaseUrl && storage.getItem(current) === null;
    for (const suffix of SUFFIXES) {
      const value = storage.getItem(LEGACY_KEY + suffix);
      if (value === null) continue;
      if (adopt) storage.setItem(current + suffix, value);
      storage.removeItem(LEGACY_KEY + suffix);
    }
    dropped ||= !adopt;
  }
  for (const key of storageKeys(storage)) {
    if (!key.startsWith(PREFIX) || keep.has(key)) continue;
    storage.removeItem(key);
    // A leftover verifier alone is no session.
    if (!key.endsWith("-code-verifier")) dropped = true;
  }
  return dropped;
}
