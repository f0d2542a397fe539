import { describe, expect, it } from "vitest";
import { settleStoredSessions, storageKeyFor } from "./storedSessions";

const BUILT_IN = "http://127.0.0.1:54330";
const TEAM = "https://team.example.com";

function storageWith(items: Record<string, string>) {
  const map = new Map(Object.entries(items));
  return {
    map,
    storage: {
      get length() {
        return map.size;
      },
      key: (i: number) => [...map.keys()][i] ?? null,
      getItem: (k: string) => map.get(k) ?? null,
      setItem: (k: string, v: string) => void map.set(k, v),
      removeItem: (k: string) => void map.delete(k),
    },
  };
}

describe("settleStoredSessions", () => {
  const builtIn = storageKeyFor(BUILT_IN);
  const team = storageKeyFor(TEAM);
  const cases: {
    name: string;
    inUse: string;
    before: Record<string, string>;
    after: Record<string, string>;
    dropped: boolean;
  }[] = [
    { name: "nothing stored", inUse: TEAM, before: {}, after: {}, dropped: false },
    {
      name: "the session of the service in use stays, other entries are not ours",
      inUse: TEAM,
      before: { [team]: "s", [`${team}-code-verifier`]: "v", theme: "dark" },
      after: { [team]: "s", [`${team}-code-verifier`]: "v", theme: "dark" },
      dropped: false,
    },
    {
      name: "an earlier build's session moves to the built-in service in use",
      inUse: BUILT_IN,
      before: { "velto-auth": "s", "velto-auth-code-verifier": "v" },
      after: { [builtIn]: "s", [`${builtIn}-code-verifier`]: "v" },
      dropped: false,
    },
    {
      name: "an earlier build's session is dropped when another service is in use",
      inUse: TEAM,
      before: { "velto-auth": "s", "velto-auth-code-verifier": "v" },
      after: {},
      dropped: true,
    },
    {
      name: "another service's session is dropped",
      inUse: BUILT_IN,
      before: { [team]: "s", [`${team}-user`]: "u", [builtIn]: "mine" },
      after: { [builtIn]: "mine" },
      dropped: true,
    },
    {
      name: "a leftover verifier of another service goes without a sign-out to tell",
      inUse: BUILT_IN,
      before: { [`${team}-code-verifier`]: "v" },
      after: {},
      dropped: false,
    },
  ];
  it.each(cases)("$name", ({ inUse, before, after, dropped }) => {
    const { map, storage } = storageWith(before);
    expect(settleStoredSessions({ baseUrl: inUse, builtInBaseUrl: BUILT_IN }, storage)).toBe(dropped);
    expect(Object.fromEntries(map)).toEqual(after);
  });

  it("keeps apart addresses whose texts or keys run into each other", () => {
    const a = storageKeyFor("https://x.example/velto");
    const b = storageKeyFor("https://x.example/velto-user");
    expect(`${a}-user`).not.toBe(b);
    expect(storageKeyFor("http://a:1")).not.toBe(storageKeyFor("http://a:10"));
    const { map, storage } = storageWith({ [a]: "a", [b]: "b", [`${b}-code-verifier`]: "v" });
    expect(settleStoredSessions({ baseUrl: "https://x.example/velto", builtInBaseUrl: BUILT_IN }, storage)).toBe(true);
    expect(Object.fromEntries(map)).toEqual({ [a]: "a" });
  });
});
