import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  PREFERENCE_HANDLERS,
  callsOf,
  dispatch,
  emittedEvents,
  fake,
  flush,
  resetFakeNative,
} from "../../test/fakeNative";
import { chooseItem, openMenu, openMenus } from "../../test/menus";
import { OnboardingPreviewCard } from "./OnboardingPreviewCard";
import { OnboardingWizard } from "./OnboardingWizard";

type Handlers = Record<string, (a: Record<string, unknown>) => unknown>;

function wizardNative(handlers: Handlers = {}) {
  resetFakeNative({
    ...PREFERENCE_HANDLERS,
    "shell:window_scale_factor": () => 2,
    "shell:window_outer_position": () => ({ x: 100, y: 50 }),
    "shell:window_outer_size": () => ({ width: 1800, height: 1340 }),
    "shell:window_inner_size": () => ({ width: 1800, height: 1280 }),
    show_onboarding_preview: () => null,
    hide_onboarding_preview: () => null,
    translate: () => "",
    check_permissions: () => ({ accessibility: false }),
    open_permission_settings: () => null,
    get_desktop_session: () => ({ session: "x11", missing: [] }),
    ...handlers,
  });
}

const box = () => screen.getByRole<HTMLTextAreaElement>("textbox", { name: "Try it" });
const continueButton = () => screen.getByRole("button", { name: /Continue|Done/ });
const click = async (el: HTMLElement) => {
  await act(async () => {
    fireEvent.click(el);
  });
};
/** The card reports ready, as the preview window's page does on mount. */
const cardReady = () => dispatch("onboarding-preview-ready");

async function tryText(text: string) {
  fireEvent.change(box(), { target: { value: text } });
  await dispatch("local-option-double-tap", null, null);
  await flush();
}

afterEach(() => {
  vi.useRealTimers();
});

describe("OnboardingWizard", () => {
  it("opens with the focus in the Try it box", async () => {
    wizardNative();
    render(<OnboardingWizard />);
    await flush();
    expect(box().placeholder).toBe("Type anything here...");
    expect(document.activeElement).toBe(box());
  });

  it("blocks Continue on step 1 until a try with text", async () => {
    wizardNative();
    render(<OnboardingWizard />);
    await flush();
    await click(continueButton());
    expect(screen.getByText("Step 1 of 4")).toBeTruthy();
    await tryText("   ");
    expect(callsOf("show_onboarding_preview")).toEqual([]);
    await click(continueButton());
    expect(screen.getByText("Step 1 of 4")).toBeTruthy();

    await tryText("  Hello  ");
    expect(callsOf("show_onboarding_preview")).toEqual([{ x: 50, y: 25 + 30 + 4 + Math.min(0, 0) }]);
    await cardReady();
    await flush();
    expect(callsOf("translate")).toEqual([
      { text: "Hello", targetLanguage: "en", mode: "translate", style: "professional" },
    ]);
    await click(continueButton());
    expect(screen.getByText("Step 2 of 4")).toBeTruthy();
    await click(screen.getByRole("button", { name: "Back" }));
    await click(continueButton());
    expect(screen.getByText("Step 2 of 4")).toBeTruthy();
  });

  it("polls the permission on step 3, unblocks when granted, and stops polling", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    let granted = false;
    wizardNative({ check_permissions: () => ({ accessibility: granted }) });
    render(<OnboardingWizard />);
    const tick = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));
    await tick(0);
    await tryText("hi");
    await tick(2000);
    await click(continueButton());
    await click(continueButton());
    await tick(0);
    expect(screen.getByText("Step 3 of 4")).toBeTruthy();
    expect(callsOf("check_permissions")).toHaveLength(1);
    await click(continueButton());
    expect(screen.getByText("Step 3 of 4")).toBeTruthy();
    await tick(1500);
    expect(callsOf("check_permissions")).toHaveLength(2);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(callsOf("check_permissions")).toHaveLength(3);

    granted = true;
    await tick(1500);
    expect(screen.getByText("Permission Granted")).toBeTruthy();
    const calls = callsOf("check_permissions").length;
    await tick(6000);
    expect(callsOf("check_permissions")).toHaveLength(calls);

    await click(continueButton());
    expect(screen.getByText("You're all set!")).toBeTruthy();
    await click(continueButton());
    await tick(0);
    expect(emittedEvents()).toContain("onboarding-complete");
  });

  it("stops polling when the step is left before the grant", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    wizardNative();
    render(<OnboardingWizard />);
    const tick = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));
    await tick(0);
    await tryText("hi");
    await tick(2000);
    await click(continueButton());
    await click(continueButton());
    await tick(0);
    await click(screen.getByRole("button", { name: "Back" }));
    const calls = callsOf("check_permissions").length;
    await tick(5000);
    expect(callsOf("check_permissions")).toHaveLength(calls);
  });
});

describe("wizard preferences", () => {
  it("stores every choice, the current one included, and sends the stored values", async () => {
    wizardNative({ get_action_mode: () => "both", get_target_language: () => "de" });
    render(<OnboardingWizard />);
    await flush();
    await openMenu("Rewrite Style");
    await chooseItem("Professional");
    await openMenu("Translate To");
    await chooseItem("French");
    await flush();
    expect(callsOf("set_rewrite_style")).toEqual([{ style: "professional" }]);
    expect(callsOf("set_target_language")).toEqual([{ language: "fr" }]);
    expect(openMenus()).toBe(0);
    await tryText("Hallo");
    await cardReady();
    await flush();
    expect(callsOf("translate")).toEqual([
      { text: "Hallo", targetLanguage: "fr", mode: "both", style: "professional" },
    ]);
  });
});

describe("doTranslate handshake", () => {
  it("sends the request once the card is ready, or after 2,000 ms without it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    wizardNative();
    render(<OnboardingWizard />);
    const tick = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));
    await tick(0);
    await tryText("one");
    await tick(1999);
    expect(callsOf("translate")).toHaveLength(0);
    await tick(1);
    expect(callsOf("translate")).toHaveLength(1);

    await tryText("two");
    await tick(10);
    expect(callsOf("translate")).toHaveLength(1);
    await cardReady();
    await tick(0);
    expect(callsOf("translate")).toHaveLength(2);
    // The ready subscription ended with the wait: a late ready starts nothing.
    await cardReady();
    await tick(3000);
    expect(callsOf("translate")).toHaveLength(2);
  });

  // Scale 2, outer position (100, 50), a 60 px title bar: (50, 25 + 30 + 4) when all is answered.
  it.each<{ name: string; answers: Handlers; anchor: { x: number; y: number } }>([
    { name: "no position", answers: { "shell:window_outer_position": () => null }, anchor: { x: 0, y: 30 + 4 } },
    {
      name: "a scale that is not a number",
      answers: { "shell:window_scale_factor": () => "2" },
      anchor: { x: 100, y: 50 + 60 + 4 },
    },
    {
      name: "sizes without heights",
      answers: { "shell:window_outer_size": () => ({ width: 1800 }), "shell:window_inner_size": () => [1280] },
      anchor: { x: 50, y: 25 + 4 },
    },
  ])(
    "places the preview from what the window answers, a part missing counting as 0: $name",
    async ({ answers, anchor }) => {
      wizardNative(answers);
      render(<OnboardingWizard />);
      await flush();
      await tryText("Hello");
      expect(callsOf("show_onboarding_preview")).toEqual([anchor]);
    },
  );

  it("a failed preview window ends the try but counts it as tried", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    wizardNative({
      show_onboarding_preview: () => {
        throw new Error("no window");
      },
    });
    render(<OnboardingWizard />);
    await flush();
    await tryText("keep me");
    expect(error.mock.calls.some((c) => c[0] === "[Onboarding] doTranslate error:")).toBe(true);
    expect(callsOf("translate")).toEqual([]);
    expect(box().value).toBe("keep me");
    await click(continueButton());
    expect(screen.getByText("Step 2 of 4")).toBeTruthy();
    error.mockRestore();
  });
});

describe("applying a result", () => {
  async function openTry(outputMode: string) {
    wizardNative({ get_output_mode: () => outputMode });
    render(<OnboardingWizard />);
    await flush();
    await tryText("Earlier text");
    await cardReady();
    await flush();
  }

  it.each([
    ["append", "Earlier text\n\nResult"],
    ["replace", "Result"],
  ])("in %s mode", async (mode, expected) => {
    await openTry(mode);
    await dispatch("onboarding-preview-confirm", "  Result \n");
    await flush();
    expect(box().value).toBe(expected);
    expect(box().selectionStart).toBe(expected.length);
    expect(callsOf("hide_onboarding_preview")).toHaveLength(1);
  });

  it("Enter asks the card to confirm and Escape cancels only while the preview is open", async () => {
    wizardNative();
    render(<OnboardingWizard />);
    await flush();
    await dispatch("local-enter", null, null);
    await dispatch("local-escape", null, null);
    await flush();
    expect(emittedEvents()).toEqual([]);
    await tryText("x");
    await dispatch("local-enter", null, null);
    await flush();
    expect(emittedEvents()).toEqual(["onboarding-preview-request-confirm"]);
    await dispatch("local-escape", null, null);
    await flush();
    expect(emittedEvents()).toEqual(["onboarding-preview-request-confirm", "onboarding-preview-cancel"]);
    expect(callsOf("hide_onboarding_preview")).toHaveLength(1);
    expect(document.activeElement).toBe(box());
    await dispatch("local-escape", null, null);
    await flush();
    expect(emittedEvents()).toHaveLength(2);
  });

  it("ignores key events addressed to another window", async () => {
    wizardNative();
    render(<OnboardingWizard />);
    await flush();
    fireEvent.change(box(), { target: { value: "text" } });
    await dispatch("local-option-double-tap", null, "onboarding");
    await flush();
    expect(callsOf("show_onboarding_preview")).toEqual([]);
  });
});

describe("OnboardingPreviewCard", () => {
  function cardNative(handlers: Handlers = {}) {
    resetFakeNative({ ...PREFERENCE_HANDLERS, ...handlers });
  }

  it.each([
    ["known values", { get_target_language: () => "ja", get_rewrite_style: () => "casual" }, "Japanese", "Casual"],
    [
      "unknown language, empty style",
      { get_target_language: () => "xx", get_rewrite_style: () => "" },
      "English",
      "Professional",
    ],
    [
      "failed loads",
      {
        get_target_language: () => {
          throw new Error("x");
        },
        get_rewrite_style: () => 5,
      },
      "English",
      "Professional",
    ],
  ])("shows labels for %s", async (_n, handlers, language, style) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    cardNative(handlers);
    render(<OnboardingPreviewCard />);
    await flush();
    expect(screen.getByText(language)).toBeTruthy();
    expect(screen.getByText(style)).toBeTruthy();
    expect(emittedEvents()).toEqual(["onboarding-preview-ready"]);
  });

  it("confirms on request only once text has arrived, and offers the mode's button when done", async () => {
    cardNative({ get_output_mode: () => "append" });
    render(<OnboardingPreviewCard />);
    await flush();
    expect(screen.getByText("Translating...")).toBeTruthy();
    await dispatch("onboarding-preview-request-confirm");
    await flush();
    expect(emittedEvents()).toEqual(["onboarding-preview-ready"]);
    await dispatch("translation-chunk", "Hola");
    await dispatch("onboarding-preview-request-confirm");
    await flush();
    expect(fake.emitted.at(-1)).toEqual({ event: "onboarding-preview-confirm", payload: "Hola" });
    expect(screen.queryByText("Append")).toBeNull();
    await dispatch("translation-complete");
    await click(screen.getByText("Append"));
    expect(fake.emitted.at(-1)).toEqual({ event: "onboarding-preview-confirm", payload: "Hola" });
    await click(screen.getByText("Cancel"));
    expect(fake.emitted.at(-1)).toEqual({ event: "onboarding-preview-cancel", payload: null });
  });
});
