import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AuthService } from "../../auth/client";
import { storageKeyFor } from "../../auth/storedSessions";
import { fakeAuth, type FakeSession } from "../../test/fakeAuth";
import {
  BUILT_IN_SERVICE,
  PREFERENCE_HANDLERS,
  callsOf,
  dispatch,
  flush,
  resetFakeNative,
} from "../../test/fakeNative";
import { SettingsPage } from "./SettingsPage";

const TEAM = {
  ...BUILT_IN_SERVICE,
  baseUrl: "https://team.example.com",
  apiKey: "team-key",
  source: "user",
  user: { baseUrl: "https://team.example.com", hasKey: true },
};
const LOCAL = {
  ...BUILT_IN_SERVICE,
  baseUrl: "http://127.0.0.1:8080",
  apiKey: "local-key",
  source: "user",
  user: { baseUrl: "http://127.0.0.1:8080", hasKey: true },
};
const SIGNED_IN: FakeSession = { access_token: "team-token", user: { email: "ada@team.test" } };

type Handler = (args: Record<string, unknown>) => unknown;

// The settings page on a native side that names `service`; each sign-in
// client the page makes is a fake of its own, recorded with the service it
// was made for.
async function mount(service: unknown, session: FakeSession | null = null, handlers: Record<string, Handler> = {}) {
  resetFakeNative({
    ...PREFERENCE_HANDLERS,
    "shell:app_version": () => "0.2.2",
    "shell:autostart_is_enabled": () => false,
    check_permissions: () => ({ accessibility: true }),
    set_auth_token: () => null,
    clear_auth_token: () => null,
    get_install_kind: () => "user-tree",
    get_settings_shortcut: () => ({ accelerator: "Control+Semicolon", available: true }),
    get_desktop_session: () => ({ session: "x11", missing: [] }),
    get_service: () => service,
    ...handlers,
  });
  const clients: { service: AuthService; fake: ReturnType<typeof fakeAuth> }[] = [];
  const authFor = vi.fn((made: AuthService) => {
    const fake = fakeAuth(clients.length === 0 ? session : null);
    clients.push({ service: made, fake });
    return fake.client;
  });
  render(<SettingsPage authFor={authFor} />);
  await flush();
  return { clients, authFor };
}

const section = () => within(screen.getByRole("heading", { name: "Service" }).parentElement as HTMLElement);
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const press = async (name: string) => {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });
  await flush();
};

afterEach(() => localStorage.clear());

describe("service section", () => {
  it("signs in with a client made from the address and key the native side names", async () => {
    const { clients } = await mount(TEAM);
    expect(clients.map((c) => c.service)).toEqual([{ baseUrl: "https://team.example.com", apiKey: "team-key" }]);
    expect(screen.getByText("Continue with Google")).toBeTruthy();
    expect(section().getByTitle("https://team.example.com")).toBeTruthy();
    expect(section().getByText("Your choice")).toBeTruthy();
    expect(screen.getByLabelText<HTMLInputElement>("Service address").value).toBe("https://team.example.com");
    expect(screen.getByLabelText<HTMLInputElement>("Service API key").value).toBe("");
  });

  it.each([
    [
      "the administrator's file",
      {
        ...BUILT_IN_SERVICE,
        baseUrl: "https://velto.corp.example",
        source: "system",
        system: { baseUrl: "https://velto.corp.example", file: "/etc/velto/velto.json" },
      },
      "Set by the administrator (/etc/velto/velto.json)",
    ],
    ["the build", BUILT_IN_SERVICE, "Built in"],
    ["the command line", { ...BUILT_IN_SERVICE, source: "command-line" }, "Given on the command line"],
  ])("says the service comes from %s", async (_name, service, words) => {
    await mount(service);
    expect(section().getByText(words)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Use the built-in one" })).toBeNull();
  });

  it("shows why a choice was set aside", async () => {
    const reason = "Your service in Settings was set aside: it gives no API key for https://team.example.com";
    await mount({ ...BUILT_IN_SERVICE, setAside: [reason] });
    expect(section().getByRole("note").textContent).toBe(reason);
  });

  it("cannot sign in without knowing the service, and says so", async () => {
    const { authFor } = await mount(null, null, {
      get_service: () => {
        throw new Error("bridge down");
      },
    });
    expect(screen.getByRole("alert").textContent).toBe("The service in use could not be read: bridge down");
    expect(screen.queryByText("Continue with Google")).toBeNull();
    expect(authFor).not.toHaveBeenCalled();
  });

  it("checks the typed address and key and shows what answered", async () => {
    let answer: (v: unknown) => void = () => {};
    await mount(BUILT_IN_SERVICE, null, { check_service: () => new Promise((r) => (answer = r)) });
    type("Service address", " https://other.example.com ");
    type("Service API key", "other-key");
    await press("Check");
    expect(callsOf("check_service")).toEqual([{ baseUrl: "https://other.example.com", apiKey: "other-key" }]);
    expect(screen.getByRole("button", { name: "Checking..." })).toBeTruthy();
    await act(async () =>
      answer({
        ok: false,
        baseUrl: "https://other.example.com",
        health: { ok: true, text: "velto-service 0.2.2 answered" },
        signIn: { ok: false, text: "The service refused the API key: Invalid API key" },
      }),
    );
    await flush();
    const lines = within(screen.getByRole("list", { name: "Check result" })).getAllByRole("listitem");
    expect(lines.map((l) => l.textContent)).toEqual([
      "velto-service 0.2.2 answered",
      "The service refused the API key: Invalid API key",
    ]);
    expect(callsOf("set_service")).toEqual([]);
  });

  it("saves the choice, or shows the native side's refusal and keeps the fields", async () => {
    const refusal = "http:// is only for a service on this machine (127.0.0.1, ::1 or localhost): use https://";
    await mount(BUILT_IN_SERVICE, null, {
      set_service: ({ baseUrl }) => {
        if (String(baseUrl).startsWith("http://192")) throw new Error(refusal);
        return { ...TEAM, addressChanged: true };
      },
    });
    type("Service address", "http://192.168.1.5:54330");
    type("Service API key", "k");
    await press("Save service");
    expect(screen.getByRole("alert").textContent).toBe(refusal);
    expect(screen.getByLabelText<HTMLInputElement>("Service API key").value).toBe("k");
    type("Service address", "https://team.example.com");
    type("Service API key", " team-key ");
    await press("Save service");
    expect(callsOf("set_service").at(-1)).toEqual({ baseUrl: "https://team.example.com", apiKey: "team-key" });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByLabelText<HTMLInputElement>("Service API key").value).toBe("");
  });

  it("an empty key field leaves the key out, so the one already paired with the address stays", async () => {
    await mount(TEAM, null, { set_service: () => TEAM });
    expect(screen.getByLabelText<HTMLInputElement>("Service API key").placeholder).toBe(
      "API key (leave empty to keep the current one)",
    );
    await press("Save service");
    expect(callsOf("set_service")).toEqual([{ baseUrl: "https://team.example.com" }]);
    type("Service address", "https://new.example.com");
    expect(screen.getByLabelText<HTMLInputElement>("Service API key").placeholder).toBe("API key");
  });

  it("drops the user's choice for the built-in service", async () => {
    await mount(TEAM, null, { set_service: () => ({ ...BUILT_IN_SERVICE, addressChanged: true }) });
    await press("Use the built-in one");
    expect(callsOf("set_service")).toEqual([{ baseUrl: "" }]);
  });
});

describe("a change of service", () => {
  it("signs out of the old service, says why, and signs in with a client for the new one", async () => {
    const { clients } = await mount(TEAM, SIGNED_IN);
    expect(screen.getByText("ada@team.test")).toBeTruthy();
    const old = clients[0]?.fake.auth;
    await dispatch("service-changed", { ...LOCAL, addressChanged: true });
    await flush();
    expect(old?.stopAutoRefresh).toHaveBeenCalled();
    expect(old?.signOut).toHaveBeenCalledWith({ scope: "local" });
    expect(clients.map((c) => c.service.baseUrl)).toEqual(["https://team.example.com", "http://127.0.0.1:8080"]);
    expect(screen.getByRole("status", { name: "Service notice" }).textContent).toBe(
      "Signed out: the service address changed (now http://127.0.0.1:8080)",
    );
    expect(screen.queryByText("ada@team.test")).toBeNull();

    // The sign-in form now belongs to the new client; signing in there clears the notice.
    fireEvent.change(screen.getByPlaceholderText("Email"), { target: { value: "ada@local.test" } });
    fireEvent.change(screen.getByPlaceholderText("Password"), { target: { value: "secret1" } });
    await press("Sign In");
    expect(clients[1]?.fake.auth.signInWithPassword).toHaveBeenCalled();
    expect(old?.signInWithPassword).not.toHaveBeenCalled();
    await act(async () =>
      clients[1]?.fake.change("SIGNED_IN", { access_token: "local-token", user: { email: "ada@local.test" } }),
    );
    await flush();
    expect(screen.queryByRole("status", { name: "Service notice" })).toBeNull();
    expect(callsOf("set_auth_token").at(-1)).toEqual({ token: "local-token", serviceBaseUrl: "http://127.0.0.1:8080" });
  });

  it("a new key for the same address keeps the session and needs no notice", async () => {
    const { clients } = await mount(TEAM, SIGNED_IN);
    await dispatch("service-changed", { ...TEAM, apiKey: "rotated-key", addressChanged: false });
    await flush();
    expect(clients[0]?.fake.auth.signOut).not.toHaveBeenCalled();
    expect(clients.map((c) => c.service)).toEqual([
      { baseUrl: "https://team.example.com", apiKey: "team-key" },
      { baseUrl: "https://team.example.com", apiKey: "rotated-key" },
    ]);
    expect(screen.queryByRole("status", { name: "Service notice" })).toBeNull();
  });

  it("drops at start a session another address gave, and says so", async () => {
    localStorage.setItem(storageKeyFor("https://team.example.com"), '{"access_token":"team-token"}');
    localStorage.setItem(storageKeyFor("http://127.0.0.1:8080"), '{"access_token":"local-token"}');
    await mount(LOCAL);
    expect(localStorage.getItem(storageKeyFor("https://team.example.com"))).toBeNull();
    expect(localStorage.getItem(storageKeyFor("http://127.0.0.1:8080"))).not.toBeNull();
    expect(screen.getByRole("status", { name: "Service notice" }).textContent).toContain(
      "Signed out: the service address changed",
    );
  });

  it("says so when the program dropped the session of another address it kept", async () => {
    for (const [dropped, notice] of [
      [true, "Signed out: the service address changed"],
      [false, null],
    ] as const) {
      await mount(LOCAL, null, { take_dropped_session: () => dropped });
      expect(callsOf("take_dropped_session")).toHaveLength(1);
      expect(screen.queryByRole("status", { name: "Service notice" })?.textContent ?? null).toBe(
        notice && `${notice} (now http://127.0.0.1:8080)`,
      );
      cleanup();
    }
  });
});
