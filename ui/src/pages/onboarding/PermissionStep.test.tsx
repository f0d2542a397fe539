import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { dispatch, fake, flush, resetFakeNative } from "../../test/fakeNative";
import { PermissionStep } from "./PermissionStep";

type Ok = boolean | null;
/** A desktop's answer to check_permissions, its parts in the native order. */
function answer(parts: { bus: Ok; enabled: Ok; toolkit: Ok; keys: Ok; input: Ok }, extra: object[] = []) {
  const checks = Object.entries(parts).map(([id, ok]) => ({ id, ok, label: `native ${id}` }));
  const accessibility = parts.bus === true && parts.enabled === true && parts.keys === true && parts.input === true;
  return { accessibility, checks: [...checks, ...extra] };
}

const ALL_THERE = { bus: true, enabled: true, toolkit: true, keys: true, input: true };

const stateOf = (container: HTMLElement, id: string) =>
  container.querySelector(`[data-check="${id}"]`)?.getAttribute("data-state") ?? "absent";
const rowText = (container: HTMLElement, id: string) =>
  container.querySelector(`[data-check="${id}"]`)?.textContent ?? "";
const order = () =>
  fake.calls.map((c) => c.cmd).filter((c) => c === "check_permissions" || c === "open_permission_settings");

async function mount(handlers: Parameters<typeof resetFakeNative>[0]) {
  resetFakeNative({ get_desktop_session: () => ({ session: "x11", missing: [] }), ...handlers });
  const onGranted = vi.fn();
  const view = render(<PermissionStep granted={false} onGranted={onGranted} />);
  await flush();
  return { container: view.container, onGranted };
}

const click = async (name: string) => {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });
  await flush();
};

describe("PermissionStep", () => {
  it.each([
    {
      name: "a GNOME-like session with accessibility off",
      parts: { bus: true, enabled: false, toolkit: false, keys: true, input: true },
      states: ["done", "missing", "missing", "done", "done"],
      shows: ["Turn On Accessibility switches it on", "Turn On Accessibility sets it"],
    },
    {
      name: "a desktop without the toolkit setting and no accessibility bus",
      parts: { bus: false, enabled: false, toolkit: null, keys: true, input: true },
      states: ["missing", "missing", "notApplicable", "done", "done"],
      shows: ["Install at-spi2-core", "Not used on this desktop", "Not applicable"],
    },
    {
      name: "an X server without XTEST and XInput 2",
      parts: { bus: true, enabled: true, toolkit: null, keys: false, input: false },
      states: ["done", "done", "notApplicable", "missing", "missing"],
      shows: ["lacks the XTEST extension", "lacks XInput 2"],
    },
  ])("shows each part the desktop reported, in Linux words: $name", async ({ parts, states, shows }) => {
    const { container, onGranted } = await mount({ check_permissions: () => answer(parts) });
    expect(["bus", "enabled", "toolkit", "keys", "input"].map((id) => stateOf(container, id))).toEqual(states);
    expect(rowText(container, "bus")).toContain("Accessibility bus (AT-SPI) running");
    expect(rowText(container, "toolkit")).toContain("GNOME toolkit-accessibility setting");
    for (const text of shows) expect(container.textContent).toContain(text);
    // The Chromium/Electron flag is advice, said to be unchecked.
    const advice = container.querySelector("[data-advice]")?.textContent ?? "";
    expect(advice).toContain("--force-renderer-accessibility");
    expect(advice).toContain("cannot be checked");
    expect(onGranted).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: "KDE Plasma without the desktop entry's line",
      missing: ["global-double-tap", "keystroke-grant"],
      hint: "Add X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input to Velto's desktop entry",
    },
    {
      name: "a compositor without a virtual keyboard",
      missing: ["global-double-tap", "native-app-typing"],
      hint: "offers programs no virtual keyboard",
    },
  ])("a native Wayland client's keys row says what its compositor needs: $name", async ({ missing, hint }) => {
    resetFakeNative({
      get_desktop_session: () => ({ session: "wayland", through_xwayland: false, missing }),
      // Granted on the accessibility bus alone: the keystrokes are a line of their own.
      check_permissions: () => ({ ...answer({ ...ALL_THERE, keys: false, input: false }), accessibility: true }),
    });
    const onGranted = vi.fn();
    const { container } = render(<PermissionStep granted={false} onGranted={onGranted} />);
    await flush();
    expect(stateOf(container, "keys")).toBe("missing");
    expect(rowText(container, "keys")).toContain("Keystrokes can be sent to applications");
    expect(rowText(container, "keys")).toContain(hint);
    expect(rowText(container, "keys")).not.toContain("XTEST");
    expect(onGranted).toHaveBeenCalled();
  });

  it("shows the steps while the answer has no parts, and a part it has no words for by the native label", async () => {
    const { container } = await mount({ check_permissions: () => ({ accessibility: false }) });
    expect(container.querySelector("[data-check]")).toBeNull();
    expect(container.textContent).toContain("--force-renderer-accessibility");

    const withNew = await mount({
      check_permissions: () => answer(ALL_THERE, [{ id: "wayland", ok: false, label: "Running on X11" }]),
    });
    expect(rowText(withNew.container, "wayland")).toContain("Running on X11");
    expect(stateOf(withNew.container, "wayland")).toBe("missing");
  });

  it("Check Again checks at once and says what is still missing, then shows the grant", async () => {
    let parts = { bus: true, enabled: false, toolkit: false, keys: true, input: true };
    let release: () => void = () => {};
    let hold = false;
    const { container, onGranted } = await mount({
      check_permissions: () => (hold ? new Promise((r) => (release = () => r(answer(parts)))) : answer(parts)),
    });
    const before = order().length;

    hold = true;
    await click("Check Again");
    expect(order()).toHaveLength(before + 1);
    expect(screen.getByRole("button", { name: "Checking…" })).toBeTruthy();
    await act(async () => release());
    await flush();
    expect(screen.getByRole("status").textContent).toBe(
      "Still missing: Accessibility switched on for this session, GNOME toolkit-accessibility setting on",
    );
    hold = false;

    // The setting switched on outside the program: the next Check Again finds the session switch missing.
    parts = { ...parts, toolkit: true };
    await click("Check Again");
    expect(screen.getByRole("status").textContent).toBe("Still missing: Accessibility switched on for this session");
    expect(stateOf(container, "toolkit")).toBe("done");
    expect(onGranted).not.toHaveBeenCalled();

    parts = { ...parts, enabled: true };
    await click("Check Again");
    expect(onGranted).toHaveBeenCalled();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("Turn On Accessibility switches on, then checks again at once", async () => {
    let parts = { bus: true, enabled: false, toolkit: false, keys: true, input: true };
    const { container, onGranted } = await mount({
      check_permissions: () => answer(parts),
      open_permission_settings: () => {
        parts = { ...parts, enabled: true, toolkit: true };
        return null;
      },
    });
    expect(container.textContent).toContain("your toolkit-accessibility setting");
    const before = order().length;
    await click("Turn On Accessibility");
    expect(order().slice(before)).toEqual(["open_permission_settings", "check_permissions"]);
    expect(onGranted).toHaveBeenCalled();
  });

  it("Turn On Accessibility on a desktop it cannot fix says what is still missing", async () => {
    const parts = { bus: false, enabled: false, toolkit: null, keys: true, input: true };
    const { onGranted } = await mount({
      check_permissions: () => answer(parts),
      open_permission_settings: () => {
        throw new Error("no bus");
      },
    });
    await click("Turn On Accessibility");
    expect(screen.getByRole("status").textContent).toBe(
      "Still missing: Accessibility bus (AT-SPI) running, Accessibility switched on for this session",
    );
    expect(onGranted).not.toHaveBeenCalled();
  });

  it("a failed check says so instead of showing nothing", async () => {
    let fail = false;
    await mount({
      check_permissions: () => {
        if (fail) throw new Error("native side gone");
        return answer({ bus: true, enabled: false, toolkit: null, keys: true, input: true });
      },
    });
    fail = true;
    await click("Check Again");
    expect(screen.getByRole("status").textContent).toContain("Could not check");
  });
});

describe("PermissionStep in the desktop session", () => {
  const WAYLAND = { session: "wayland", through_xwayland: true, missing: ["global-double-tap", "native-app-typing"] };
  const NATIVE_WAYLAND = { session: "wayland", through_xwayland: false, missing: ["global-double-tap", "text-access"] };
  const PORTAL_BOUND = {
    session: "wayland",
    through_xwayland: true,
    missing: ["native-app-typing"],
    triggers: { inline: "Ctrl+Alt+Space" },
  };
  const notice = () => screen.queryByRole("status", { name: "Desktop session" });
  const OFF = { bus: true, enabled: false, toolkit: false, keys: true, input: true };

  async function mountIn(session: unknown, granted = false) {
    let parts = OFF;
    resetFakeNative({
      check_permissions: () => answer(parts),
      open_permission_settings: () => {
        parts = { ...parts, enabled: true, toolkit: true };
        return null;
      },
      get_desktop_session: () => session,
    });
    const onGranted = vi.fn();
    const view = render(<PermissionStep granted={granted} onGranted={onGranted} />);
    await flush();
    return { container: view.container, onGranted, unmount: view.unmount };
  }

  it.each([
    {
      name: "X11: no notice, no Wayland words",
      session: { session: "x11", missing: [] },
      shown: [],
      hidden: ["Wayland", "velto --inline"],
    },
    {
      name: "Wayland with nothing bound: both gaps, the portal's dialog, the instance command and its examples",
      session: WAYLAND,
      shown: [
        "Wayland session",
        "works only in X11 applications",
        "cannot type into native Wayland applications",
        "accept it",
        "velto --inline",
        "bindsym $mod+period exec velto --inline",
        "bind = SUPER, period, exec, velto --inline",
        "Settings → Keyboard → Custom Shortcuts",
      ],
      hidden: ["Your desktop's shortcuts"],
    },
    {
      name: "native Wayland reaching no text: the double tap seen nowhere, accessibility to turn on, the instance command",
      session: NATIVE_WAYLAND,
      shown: [
        "Wayland session",
        "The double tap of Alt is not seen",
        "cannot reach any application's text",
        "velto --inline",
      ],
      hidden: ["works only in X11 applications", "Not available in this"],
    },
    {
      name: "Wayland with the portal's inline trigger bound: the keys, no shortcut advice",
      session: PORTAL_BOUND,
      shown: ["cannot type into native Wayland applications", "Ctrl+Alt+Space transforms the line you are typing"],
      hidden: ["works only in X11 applications", "velto --inline"],
    },
    {
      name: "a missing name without words: still a line",
      session: { session: "wayland", missing: ["layer-shell"] },
      shown: ["Not available in this Wayland session: layer shell."],
      hidden: ["velto --inline"],
    },
    {
      name: "a malformed answer: no notice",
      session: { session: "wayland", missing: "all" },
      shown: [],
      hidden: ["Wayland"],
    },
  ])("says what the session lacks beside the accessibility parts: $name", async ({ session, shown, hidden }) => {
    const { container } = await mountIn(session);
    const text = notice()?.textContent ?? "";
    expect(notice() !== null).toBe(shown.length > 0);
    for (const s of shown) expect(text).toContain(s);
    for (const h of hidden) expect(container.textContent).not.toContain(h);
    // The accessibility parts are shown as on X11, whatever the session.
    expect(["bus", "enabled", "toolkit", "keys", "input"].map((id) => stateOf(container, id))).toEqual([
      "done",
      "missing",
      "missing",
      "done",
      "done",
    ]);
  });

  it("Turn On Accessibility still grants on Wayland, and the granted screen keeps the notice", async () => {
    const { onGranted, unmount } = await mountIn(WAYLAND);
    await click("Turn On Accessibility");
    expect(onGranted).toHaveBeenCalled();
    unmount();

    // Accessibility already on: the step opens granted, and still says what Wayland lacks.
    await mountIn(WAYLAND, true);
    expect(screen.getByText("Permission Granted")).toBeTruthy();
    expect(notice()?.textContent).toContain("bindsym $mod+period exec velto --inline");
  });

  it("follows a session event that arrives after the step was shown", async () => {
    await mountIn(WAYLAND);
    expect(notice()?.textContent).toContain("velto --inline");

    // The desktop's dialog was accepted: the advice gives way to the keys it bound.
    await dispatch("desktop-session-changed", PORTAL_BOUND);
    expect(notice()?.textContent).toContain("Ctrl+Alt+Space transforms the line you are typing");
    expect(notice()?.textContent).not.toContain("velto --inline");

    // A malformed event is not taken for a session: the notice goes rather than showing stale advice.
    await dispatch("desktop-session-changed", { session: "wayland" });
    expect(notice()).toBeNull();
  });
});
