import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { fakeAuth, serviceError, type FakeSession } from "../../test/fakeAuth";
import {
  PREFERENCE_HANDLERS,
  SERVICE_HANDLERS,
  callsOf,
  dispatch,
  flush,
  resetFakeNative,
} from "../../test/fakeNative";
import { chooseItem, openMenu, openMenus } from "../../test/menus";
import type { EventName } from "../../generated/names";
import { SettingsPage } from "./SettingsPage";

const EVENT_DESKTOP_SESSION_CHANGED: EventName = "desktop-session-changed";
const SIGNED_IN: FakeSession = { access_token: "tok", user: { email: "ada@x.test", user_metadata: { name: "Ada" } } };

function nativeSide(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let resolvePermissions: (v: unknown) => void = () => {};
  resetFakeNative({
    ...PREFERENCE_HANDLERS,
    "shell:app_version": () => "0.2.2",
    "shell:autostart_is_enabled": () => false,
    "shell:autostart_enable": () => null,
    "shell:autostart_disable": () => null,
    check_permissions: () => new Promise((r) => (resolvePermissions = r)),
    set_auth_token: () => null,
    clear_auth_token: () => null,
    hide_magic_bar: () => null,
    install_update: () => null,
    get_install_kind: () => "user-tree",
    get_settings_shortcut: () => ({ accelerator: "Control+Semicolon", available: true }),
    get_desktop_session: () => ({ session: "x11", missing: [] }),
    open_permission_settings: () => null,
    ...SERVICE_HANDLERS,
    ...handlers,
  });
  return { answerPermissions: (v: unknown) => act(async () => resolvePermissions(v)) };
}

async function mount(session: FakeSession | null, handlers = {}) {
  const native = nativeSide(handlers);
  const fa = fakeAuth(session);
  const view = render(<SettingsPage authFor={() => fa.client} />);
  await flush();
  return { ...fa, ...native, view };
}

const type = (placeholder: string, value: string) =>
  fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
const submit = async (name: string) => {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });
  await flush();
};

describe("account panel", () => {
  it("shows Loading until the session answers, then the sign-in form", async () => {
    nativeSide();
    const { auth, client } = fakeAuth();
    let answer: (v: unknown) => void = () => {};
    auth.getSession.mockImplementation(() => new Promise((r) => (answer = r)) as never);
    render(<SettingsPage authFor={() => client} />);
    await flush();
    expect(screen.getByText("Loading...")).toBeTruthy();
    await act(async () => answer({ data: { session: null }, error: null }));
    await flush();
    expect(screen.getByText("Continue with Google")).toBeTruthy();
    expect(screen.getByText("Velto v0.2.2")).toBeTruthy();
  });

  it("signs up an e-mail that already has an account: message, no confirmation view", async () => {
    const { auth } = await mount(null);
    fireEvent.click(screen.getByText("Don't have an account? Sign up"));
    type("Email", "a@b.test");
    type("Password", "secret1");
    auth.signUp.mockResolvedValueOnce({ data: { user: { identities: [] }, session: null }, error: null });
    await submit("Sign Up");
    expect(screen.getByRole("alert").textContent).toBe("An account with this email already exists. Try signing in.");
    expect(screen.queryByText("Check your email")).toBeNull();
  });

  it("walks the confirmation view: service error kept in view, resend, back", async () => {
    const { auth } = await mount(null);
    fireEvent.click(screen.getByText("Don't have an account? Sign up"));
    type("Email", "a@b.test");
    type("Password", "secret1");
    auth.signUp.mockResolvedValueOnce({ data: { user: { identities: [{}] }, session: null }, error: null });
    await submit("Sign Up");
    expect(screen.getByText("Check your email")).toBeTruthy();
    expect(screen.getByText("a@b.test").tagName).toBe("B");

    auth.signInWithPassword.mockResolvedValueOnce(serviceError("Email not confirmed"));
    await submit("I've confirmed — Sign In");
    expect(auth.signInWithPassword).toHaveBeenLastCalledWith({ email: "a@b.test", password: "secret1" });
    expect(screen.getByRole("alert").textContent).toBe("Email not confirmed");
    expect(screen.getByText("Check your email")).toBeTruthy();

    await submit("Resend email");
    expect(auth.resend).toHaveBeenCalledWith({ type: "signup", email: "a@b.test" });
    expect(screen.queryByRole("alert")).toBeNull();

    await submit("Back to Sign In");
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    expect(screen.getByPlaceholderText("Email")).toHaveProperty("value", "a@b.test");
  });

  it.each([
    ["a service error", () => Promise.resolve(serviceError("Invalid login credentials")), "Invalid login credentials"],
    ["a service that is down", () => Promise.reject(new TypeError("Failed to fetch")), "Failed to fetch"],
  ])("shows %s on sign-in and keeps the fields", async (_n, answer, message) => {
    const { auth } = await mount(null);
    type("Email", "a@b.test");
    type("Password", "secret1");
    auth.signInWithPassword.mockImplementationOnce(answer);
    await submit("Sign In");
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(screen.getByPlaceholderText("Password")).toHaveProperty("value", "secret1");
  });

  it("shows the sign-in address's error when it arrives after the form", async () => {
    window.history.replaceState(null, "", "/index.html?error_description=Link+expired");
    let release: () => void = () => {};
    await mount(null, { clear_auth_token: () => new Promise<null>((r) => (release = () => r(null))) });
    expect(screen.getByText("Continue with Google")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => release());
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Link expired");
  });

  it("shows the Google failure, or the fallback text when it has none", async () => {
    const { auth } = await mount(null, {
      oauth_get_port: () => {
        throw new Error("Failed to get port: x");
      },
    });
    await submit("Continue with Google");
    expect(screen.getByRole("alert").textContent).toBe("Failed to get port: x");
    nativeSide({ oauth_get_port: () => 5000 });
    auth.signInWithOAuth.mockResolvedValueOnce({ data: {}, error: new Error("") });
    await submit("Continue with Google");
    expect(screen.getByRole("alert").textContent).toBe("Google sign-in failed");
  });

  it("shows the loopback's failure, and only the latest Google attempt's", async () => {
    const waits: Array<{ resolve: (v: unknown) => void; reject: (e: Error) => void }> = [];
    await mount(null, {
      oauth_get_port: () => 5000,
      oauth_await_callback: () => new Promise((resolve, reject) => waits.push({ resolve, reject })),
      "shell:open_url": () => null,
    });
    await submit("Continue with Google");
    await submit("Continue with Google");
    expect(waits).toHaveLength(2);
    await act(async () => waits[0]!.reject(new Error("Sign-in was replaced by a newer one")));
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => waits[1]!.reject(new Error("Sign-in failed: access_denied")));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Sign-in failed: access_denied");
  });

  it("switches to the signed-in page on an auth change and back on Log Out", async () => {
    const { change, auth } = await mount(null);
    await act(async () => change("SIGNED_IN", SIGNED_IN));
    await flush();
    expect(screen.getByText("Ada")).toBeTruthy();
    expect(screen.getByText("A", { exact: true })).toBeTruthy();
    expect(screen.getByText("General")).toBeTruthy();
    expect(callsOf("set_auth_token")).toContainEqual({ token: "tok", serviceBaseUrl: "http://127.0.0.1:54330" });
    await submit("Log Out");
    expect(auth.signOut).toHaveBeenCalled();
    expect(screen.getByText("Continue with Google")).toBeTruthy();
    expect(callsOf("clear_auth_token").length).toBeGreaterThan(0);
  });

  it("offers the update while signed out", async () => {
    await mount(null);
    await dispatch("update-ready", { version: "x" });
    expect(screen.getByText("Update to v & Relaunch")).toBeTruthy();
    await dispatch("update-ready", "0.3.1");
    await submit("Update to v0.3.1 & Relaunch");
    expect(callsOf("install_update")).toHaveLength(1);
  });

  it("sends a packaged copy's update to the package manager instead of installing it", async () => {
    const cases = [
      { kind: "package-manager", label: "Update to v0.3.1 with your package manager" },
      { kind: "unmanaged", label: "v0.3.1 is available: install it as you installed this copy" },
    ];
    for (const { kind, label } of cases) {
      const { view } = await mount(null, { get_install_kind: () => kind });
      expect(screen.queryByRole("button", { name: label })).toBeNull();
      await dispatch("update-ready", "0.3.1");
      const button = screen.getByRole<HTMLButtonElement>("button", { name: label });
      expect(button.disabled).toBe(true);
      await act(async () => {
        fireEvent.click(button);
      });
      expect(screen.queryByText("Update to v0.3.1 & Relaunch")).toBeNull();
      expect(callsOf("install_update")).toHaveLength(0);
      view.unmount();
    }
  });

  it("colours the body while mounted and gives the old colour back", async () => {
    document.body.style.background = "red";
    const { view } = await mount(null);
    expect(document.body.style.background).toContain("28, 28, 30");
    view.unmount();
    expect(document.body.style.background).toBe("red");
    document.body.style.background = "";
  });
});

describe("preference sections", () => {
  it("shows the settings shortcut, or that another program holds it", async () => {
    const cases = [
      {
        name: "held by the program",
        answer: { accelerator: "Control+Semicolon", available: true },
        keys: "Ctrl ;",
        note: null,
      },
      {
        name: "held by another program",
        answer: { accelerator: "Control+Semicolon", available: false },
        keys: null,
        note: "Another program uses Ctrl ;. Open Settings from the tray icon instead.",
      },
      { name: "an answer of another shape shows nothing", answer: { available: "yes" }, keys: null, note: null },
    ];
    for (const c of cases) {
      const { view } = await mount(SIGNED_IN, { get_settings_shortcut: () => c.answer });
      const row = screen.queryByText("Settings shortcut");
      expect(row !== null, c.name).toBe(c.keys !== null || c.note !== null);
      expect(screen.queryByText(c.keys ?? "no such text") !== null, c.name).toBe(c.keys !== null);
      expect(screen.queryByRole("note")?.textContent ?? null, c.name).toBe(c.note);
      view.unmount();
    }
  });

  it("shows the rows that belong to the mode and stores every choice", async () => {
    await mount(SIGNED_IN);
    expect(screen.getByText("Target language")).toBeTruthy();
    expect(screen.queryByText("Rewrite style")).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: "Rewrite" }));
    expect(screen.queryByText("Target language")).toBeNull();
    expect(screen.getByText("Rewrite style")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Both" }));
    fireEvent.click(screen.getByRole("radio", { name: "Both" }));
    expect(screen.getByText("Target language")).toBeTruthy();
    expect(screen.getByText("Rewrite style")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Replace" }));
    await flush();
    expect(callsOf("set_action_mode")).toEqual([{ mode: "rewrite" }, { mode: "both" }, { mode: "both" }]);
    expect(callsOf("set_output_mode")).toEqual([{ mode: "replace" }]);
  });

  it("stores the language also when it is already selected, and a mode choice closes the menu", async () => {
    await mount(SIGNED_IN);
    await openMenu("Target language");
    await chooseItem("English");
    await flush();
    expect(callsOf("set_target_language")).toEqual([{ language: "en" }]);
    expect(openMenus()).toBe(0);
    await openMenu("Target language");
    expect(openMenus()).toBe(1);
    await act(async () => {
      fireEvent.click(screen.getByRole("radio", { name: "Rewrite" }));
    });
    expect(openMenus()).toBe(0);
  });

  it("keeps the defaults for unknown stored values", async () => {
    await mount(SIGNED_IN, {
      get_target_language: () => "",
      get_rewrite_style: () => "Professional",
      get_action_mode: () => "both",
      get_output_mode: () => null,
    });
    expect(screen.getByRole("button", { name: "Target language" }).textContent).toBe("English");
    expect(screen.getByRole("button", { name: "Rewrite style" }).textContent).toBe("Professional");
    expect(screen.getByRole("radio", { name: "Replace" }).getAttribute("aria-checked")).toBe("true");
  });

  it("rolls the start-at-login switch back when the shell refuses", async () => {
    await mount(SIGNED_IN, {
      "shell:autostart_enable": () => {
        throw new Error("denied");
      },
    });
    const toggle = screen.getByRole("switch", { name: "Run on startup" });
    await act(async () => {
      fireEvent.click(toggle);
    });
    await flush();
    expect(callsOf("shell:autostart_enable")).toHaveLength(1);
    expect(toggle.getAttribute("aria-checked")).toBe("false");
  });

  it("keeps the switch when the shell agrees", async () => {
    await mount(SIGNED_IN);
    const toggle = screen.getByRole("switch", { name: "Run on startup" });
    fireEvent.click(toggle);
    await flush();
    expect(toggle.getAttribute("aria-checked")).toBe("true");
  });

  it("offers reading the keyboards only in a Wayland session, and stores the choice", async () => {
    const label = "Double tap in Wayland apps";
    const x11 = await mount(SIGNED_IN, { get_read_keyboard_devices: () => true });
    expect(screen.queryByRole("switch", { name: label })).toBeNull();
    expect(callsOf("get_read_keyboard_devices")).toHaveLength(0);
    x11.view.unmount();

    const cases = [
      { name: "stored and kept", refuse: false, after: "false", stored: [{ enabled: false }] },
      { name: "the store refuses: the switch goes back", refuse: true, after: "true", stored: [{ enabled: false }] },
    ];
    for (const c of cases) {
      const { view } = await mount(SIGNED_IN, {
        get_desktop_session: () => ({ session: "wayland", missing: ["native-app-typing"] }),
        get_read_keyboard_devices: () => true,
        set_read_keyboard_devices: () => {
          if (c.refuse) throw new Error("Failed to write settings file");
          return null;
        },
      });
      const toggle = screen.getByRole("switch", { name: label });
      expect(toggle.getAttribute("aria-checked"), c.name).toBe("true");
      expect(view.container.textContent, c.name).toContain("Takes effect the next time Velto starts.");
      await act(async () => {
        fireEvent.click(toggle);
      });
      await flush();
      expect(callsOf("set_read_keyboard_devices"), c.name).toEqual(c.stored);
      expect(toggle.getAttribute("aria-checked"), c.name).toBe(c.after);
      view.unmount();
    }
  });

  it("shows Granted until the permission answer, then Fix Now", async () => {
    const { answerPermissions } = await mount(SIGNED_IN);
    expect(screen.getByText("Granted")).toBeTruthy();
    await answerPermissions({ accessibility: false });
    expect(screen.getByText("Required — Can't read or replace selected text without this permission.")).toBeTruthy();
    fireEvent.click(screen.getByText("Fix Now"));
    await flush();
    expect(callsOf("open_permission_settings")).toEqual([{ permissionType: "accessibility" }]);
  });

  it("Escape closes the language menu, then the style menu, then hides the window, consuming each press", async () => {
    await mount(SIGNED_IN, { get_action_mode: () => "both" });
    await openMenu("Target language");
    // Each Escape is consumed (not left for the toolkit window to handle).
    const escape = () =>
      act(async () => {
        expect(fireEvent.keyDown(document, { key: "Escape" })).toBe(false);
      });
    await escape();
    expect(openMenus()).toBe(0);
    expect(callsOf("hide_magic_bar")).toHaveLength(0);
    await openMenu("Rewrite style");
    await escape();
    expect(openMenus()).toBe(0);
    expect(callsOf("hide_magic_bar")).toHaveLength(0);
    await escape();
    await flush();
    expect(callsOf("hide_magic_bar")).toHaveLength(1);
  });
});

describe("desktop session banner", () => {
  it("says what is missing and how to trigger Velto, only where something is missing", async () => {
    const cases = [
      { name: "X11 session: no banner", answer: { session: "x11", missing: [] }, shown: [] as string[] },
      {
        name: "Wayland through XWayland: both gaps and the shortcut examples",
        answer: { session: "wayland", through_xwayland: true, missing: ["global-double-tap", "native-app-typing"] },
        shown: [
          "works only in X11 applications",
          "only through accessibility",
          "bindsym $mod+period exec velto --inline",
        ],
      },
      {
        name: "native Wayland on GNOME: no double tap anywhere, no typing, no clipboard, no focus, the shortcut examples",
        answer: {
          session: "wayland",
          through_xwayland: false,
          missing: ["global-double-tap", "native-app-typing", "clipboard-access", "window-focus"],
        },
        shown: [
          "The double tap of Alt is not seen",
          "no virtual keyboard",
          "cannot read or write the clipboard",
          "bottom centre of the screen",
          "bindsym $mod+period exec velto --inline",
        ],
        hidden: ["works only in X11 applications", "Not available in this"],
      },
      {
        name: "the keyboards were asked for and cannot be read: how to join the input group",
        answer: { session: "wayland", missing: ["global-double-tap", "native-app-typing", "input-devices"] },
        shown: ["sudo usermod -aG input $USER", "velto --inline"],
      },
      {
        name: "a gap this page has no words for is still named",
        answer: { session: "wayland", missing: ["tray-icon"] },
        shown: ["Not available in this Wayland session: tray icon."],
        hidden: ["velto --inline"],
      },
      {
        name: "the desktop bound the trigger: only the typing gap, no shortcut advice",
        answer: { session: "wayland", missing: ["native-app-typing"], triggers: { inline: "Ctrl+Alt+Space" } },
        shown: ["only through accessibility"],
        hidden: ["works only in X11 applications", "velto --inline"],
      },
      { name: "an answer of another shape shows nothing", answer: { session: "mir", missing: ["x"] }, shown: [] },
      { name: "missing not a list shows nothing", answer: { session: "wayland", missing: "all" }, shown: [] },
    ];
    for (const c of cases) {
      // Signed out too: the banner does not wait for an account.
      const { view } = await mount(null, { get_desktop_session: () => c.answer });
      const banner = screen.queryByRole("status", { name: "Desktop session" });
      expect(banner !== null, c.name).toBe(c.shown.length > 0);
      for (const text of c.shown) expect(banner?.textContent ?? "", c.name).toContain(text);
      for (const text of (c as { hidden?: string[] }).hidden ?? [])
        expect(banner?.textContent ?? "", c.name).not.toContain(text);
      view.unmount();
    }
  });

  it("shows the keys the desktop bound, also when they come after the page asked", async () => {
    const cases = [
      {
        name: "nothing bound: the double tap and the program's own shortcut",
        triggers: undefined,
        shown: ["then double-tap", "Ctrl ;"],
        hidden: ["Your desktop assigned"],
      },
      {
        name: "both bound",
        triggers: { inline: "Ctrl+Alt+Space", popup: "Super+;" },
        shown: ["Ctrl+Alt+Space", "press Ctrl+Alt+Space to translate", "Super+;"],
        hidden: ["Ctrl ;", "then double-tap"],
      },
      {
        name: "only the inline trigger bound",
        triggers: { inline: "Alt+Space" },
        shown: ["Alt+Space", "Ctrl ;"],
        hidden: [],
      },
      {
        name: "keys of another type are not shown",
        triggers: { inline: 7 },
        shown: ["Ctrl ;"],
        hidden: ["Your desktop"],
      },
    ];
    for (const c of cases) {
      const { view } = await mount(SIGNED_IN, { get_desktop_session: () => ({ session: "wayland", missing: [] }) });
      await dispatch(EVENT_DESKTOP_SESSION_CHANGED, { session: "wayland", missing: [], triggers: c.triggers });
      await flush();
      const text = view.container.textContent;
      for (const shown of c.shown) expect(text, c.name).toContain(shown);
      for (const hidden of c.hidden) expect(text, c.name).not.toContain(hidden);
      view.unmount();
    }
  });
});
