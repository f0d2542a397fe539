import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { describe, expect, it } from "vitest";
import { DoneStep } from "../pages/onboarding/DoneStep";
import { OnboardingWizard } from "../pages/onboarding/OnboardingWizard";
import { PermissionStep } from "../pages/onboarding/PermissionStep";
import { InlinePreviewPanel } from "../pages/inline/InlinePreviewPanel";
import { SettingsPage } from "../pages/settings/SettingsPage";
import { fakeAuth } from "../test/fakeAuth";
import { PREFERENCE_HANDLERS, SERVICE_HANDLERS, flush, resetFakeNative } from "../test/fakeNative";
import { PLATFORM, platformOf, wordsFor } from "./platform";

const MAC_WORDS = ["Option", "⌥", "System Settings", "Privacy & Security", "menu bar"];

const SIGNED_IN = { access_token: "tok", user: { email: "ada@x.test", user_metadata: { name: "Ada" } } };

// Each page, and a Linux word it must show (on Wayland, where that differs, the second).
const pages: Array<[string, () => ReactElement, string, string?]> = [
  ["the wizard's try-it step", () => <OnboardingWizard />, "Alt"],
  [
    "the wizard's permission step",
    () => <PermissionStep granted={false} onGranted={() => {}} />,
    "Turn On Accessibility",
  ],
  ["the wizard's last step", () => <DoneStep />, "double-tap Alt", "velto --inline"],
  ["the settings window", () => <SettingsPage authFor={() => fakeAuth(SIGNED_IN).client} />, "Alt Alt"],
  ["the panel", () => <InlinePreviewPanel />, "ConfigureAlt"],
];
// Each page in both sessions: a Wayland session adds what it lacks (and a name the pages have no words for).
const SESSIONS = [
  { session: "x11", missing: [] },
  { session: "wayland", missing: ["global-double-tap", "native-app-typing", "future-gap"] },
];
const pagesInSessions = pages.flatMap(([name, page, word, waylandWord]) =>
  SESSIONS.map(
    (session) =>
      [
        `${name} (${session.session})`,
        page,
        session.session === "wayland" ? (waylandWord ?? word) : word,
        session,
      ] as const,
  ),
);

describe("platform words", () => {
  it("builds for Linux unless told otherwise", () => {
    expect(PLATFORM).toBe("linux");
    expect(platformOf("macos")).toBe("macos");
    expect(platformOf("")).toBe("linux");
    expect(wordsFor("macos").keyCap).toBe("⌥ Option");
  });

  it.each(pagesInSessions)("%s speaks Linux words and names no macOS pane", async (_name, page, linuxWord, session) => {
    resetFakeNative({
      ...PREFERENCE_HANDLERS,
      "shell:window_scale_factor": () => 1,
      "shell:window_outer_position": () => ({ x: 0, y: 0 }),
      "shell:window_outer_size": () => ({ width: 900, height: 640 }),
      "shell:window_inner_size": () => ({ width: 900, height: 640 }),
      "shell:app_version": () => "0.2.2",
      "shell:autostart_is_enabled": () => false,
      set_auth_token: () => null,
      clear_auth_token: () => null,
      check_permissions: () => ({ accessibility: false }),
      get_panel_config: () => ({ direction: "below", maxHeight: 300, windowHeight: 300 }),
      update_card_bounds: () => ({ direction: "below", maxHeight: 300 }),
      get_desktop_session: () => session,
      ...SERVICE_HANDLERS,
    });
    const view = render(page());
    await flush();
    const text = view.container.textContent;
    expect(text).toContain(linuxWord);
    for (const word of MAC_WORDS) expect(text).not.toContain(word);
    view.unmount();
  });

  it("shows the Alt key where the trigger is named", async () => {
    resetFakeNative({ ...PREFERENCE_HANDLERS, check_permissions: () => ({ accessibility: false }) });
    const done = render(<DoneStep />);
    expect(done.container.textContent).toContain("double-tap Alt to translate");
    expect(done.container.textContent).toContain("double-tap the Alt key");
    done.unmount();
    const permission = render(<PermissionStep granted={false} onGranted={() => {}} />);
    expect(permission.container.textContent).toContain("Turn On Accessibility");
    expect(permission.container.textContent).toContain("--force-renderer-accessibility");
    permission.unmount();
  });
});
