import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { PREFERENCE_HANDLERS, callsOf, dispatch, emittedEvents, flush, resetFakeNative } from "../../test/fakeNative";
import { chooseItem, openMenu, openMenus } from "../../test/menus";
import { InlinePreviewPanel } from "./InlinePreviewPanel";

async function mountPanel(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  resetFakeNative({
    ...PREFERENCE_HANDLERS,
    get_panel_config: () => ({ direction: "below", maxHeight: 300, windowHeight: 300 }),
    update_card_bounds: () => ({ direction: "below", maxHeight: 300 }),
    show_settings_window: () => null,
    get_inline_instruction: () => ({ name: null, restarted: false }),
    ...handlers,
  });
  const view = render(<InlinePreviewPanel />);
  await flush();
  return view;
}

const mouseDown = async (text: string) => {
  await act(async () => {
    fireEvent.mouseDown(screen.getByText(text, { exact: true }));
  });
  await flush();
};

describe("InlinePreviewPanel instructions", () => {
  it("names the instruction it starts with and the one each Tab moves to, dropping the earlier answer", async () => {
    await mountPanel({ get_inline_instruction: () => ({ name: "Shorter", restarted: false }) });
    expect(screen.getByTestId("instruction-name").textContent).toBe("Shorter");
    await dispatch("inline-translation-chunk", "Old answer");
    await dispatch("inline-translation-complete");
    // The news as the panel shows keeps what has arrived.
    await dispatch("inline-instruction-changed", { name: "Shorter", restarted: false });
    expect(screen.getByTestId("result-text").textContent).toBe("Old answer");
    await dispatch("inline-instruction-changed", { name: "Fix grammar only", restarted: true });
    expect(screen.getByTestId("instruction-name").textContent).toBe("Fix grammar only");
    expect(screen.queryByText("Old answer")).toBeNull();
    expect(screen.queryByText("Replace")).toBeNull(); // streaming again
    await dispatch("inline-translation-chunk", "New");
    expect(screen.getByTestId("result-text").textContent).toBe("New");
    await dispatch("inline-instruction-changed", { name: null, restarted: true });
    expect(screen.queryByTestId("instruction-name")).toBeNull();
    await dispatch("inline-instruction-changed", 7); // malformed: none
    expect(screen.queryByTestId("instruction-name")).toBeNull();
  });

  it("asks for the next instruction from its button as Tab does", async () => {
    await mountPanel();
    expect(screen.queryByTestId("instruction-name")).toBeNull();
    await mouseDown("No instruction");
    expect(emittedEvents()).toContain("inline-cycle-instruction");
  });
});

describe("InlinePreviewPanel states", () => {
  it("goes from waiting through streaming to ready", async () => {
    await mountPanel({ get_action_mode: () => "both" });
    expect(screen.getByText("Enhancing")).toBeTruthy();
    await dispatch("inline-translation-chunk", "Hel");
    await dispatch("inline-translation-chunk", 42); // wrong type: ignored
    await dispatch("inline-translation-chunk", "lo");
    expect(screen.getByTestId("result-text").textContent).toBe("Hello");
    expect(screen.getByText("Configure")).toBeTruthy();
    expect(screen.queryByText("Replace")).toBeNull();
    await dispatch("inline-translation-complete");
    expect(screen.getByText("Replace")).toBeTruthy();
    await mouseDown("Replace");
    expect(emittedEvents()).toContain("inline-preview-confirm");
  });

  it.each([
    ["an error message", "Request failed: 500", "Request failed: 500", true, false],
    ["an empty error", "", "Translation failed", true, false],
    ["a payload of the wrong type", { x: 1 }, "Translation failed", true, false],
    ["the sign-in message", "Sign in to use Velto", "Sign in to use Velto", false, true],
    [
      "the message of a service's JSON error",
      'API error 422 Unprocessable Entity: {"error":"No offline translation into Japanese."}',
      "No offline translation into Japanese.",
      true,
      false,
    ],
    [
      "a service error whose body is not JSON",
      "API error 502 Bad Gateway: <html>bad gateway</html>",
      "API error 502 Bad Gateway: <html>bad gateway</html>",
      true,
      false,
    ],
    [
      "a service error whose JSON has no message",
      'API error 500 Internal Server Error: {"code":500}',
      'API error 500 Internal Server Error: {"code":500}',
      true,
      false,
    ],
  ])("shows %s in the error state", async (_n, payload, shown, errorLabel, signIn) => {
    await mountPanel();
    await dispatch("inline-translation-chunk", "partial");
    await dispatch("inline-preview-error", payload);
    expect(screen.getByTestId("result-text").textContent).toBe(shown);
    expect(screen.queryByText("Error", { exact: true }) !== null).toBe(errorLabel);
    expect(screen.queryByText("Sign in", { exact: true }) !== null).toBe(signIn);
    expect(screen.getByText("Dismiss")).toBeTruthy();
    expect(screen.queryByText("Replace")).toBeNull();
    expect(screen.queryByText("Configure")).toBeNull();
  });

  it("Sign in confirms the prompt like Return (the native side opens the settings window in front)", async () => {
    await mountPanel();
    await dispatch("inline-preview-error", "Sign in to use Velto");
    await mouseDown("Sign in");
    expect(emittedEvents()).toEqual(["inline-preview-confirm"]);
    expect(callsOf("show_settings_window")).toHaveLength(0);
  });

  it("says the line changed and offers the new line's transformation (Return) or the answer's copy", async () => {
    await mountPanel();
    await dispatch("inline-translation-chunk", "Hallo");
    await dispatch("inline-translation-complete");
    await dispatch("inline-line-changed", "Hallo");
    expect(screen.getByTestId("line-changed").textContent).toBe(
      "The line changed after it was read, so Velto left it as it is.",
    );
    expect(screen.getByTestId("result-text").textContent).toBe("Hallo");
    expect(screen.queryByText("Replace")).toBeNull();
    expect(screen.queryByText("Configure")).toBeNull();
    expect(screen.queryByText("Error", { exact: true })).toBeNull();
    expect(screen.getByText("Dismiss")).toBeTruthy();
    await mouseDown("Copy answer");
    await mouseDown("Transform the new line");
    await mouseDown("Dismiss");
    expect(emittedEvents()).toEqual(["inline-copy-answer", "inline-preview-confirm", "inline-preview-cancel"]);
  });

  it("keeps its defaults when loads fail or answer unknown values", async () => {
    await mountPanel({
      get_panel_config: () => {
        throw new Error("no panel");
      },
      get_target_language: () => "",
      get_rewrite_style: () => "Professional",
      get_action_mode: () => 7,
      get_output_mode: () => {
        throw new Error("boom");
      },
    });
    expect(screen.getByText("Translating")).toBeTruthy();
    await dispatch("inline-translation-complete");
    expect(screen.getByText("English")).toBeTruthy();
    expect(screen.getByText("Replace")).toBeTruthy();
  });
});

describe("InlinePreviewPanel settings section", () => {
  async function openSettings(handlers = {}) {
    await mountPanel(handlers);
    await dispatch("inline-translation-chunk", "Bonjour");
    await dispatch("inline-translation-complete");
    await dispatch("inline-settings-toggled", true);
  }

  it("restarts for a new action and not for the same one", async () => {
    await openSettings();
    fireEvent.click(screen.getByRole("radio", { name: "Translate" }));
    await flush();
    expect(callsOf("set_action_mode")).toEqual([]);
    fireEvent.click(screen.getByRole("radio", { name: "Rewrite" }));
    await flush();
    expect(callsOf("set_action_mode")).toEqual([{ mode: "rewrite" }]);
    expect(emittedEvents()).toEqual(["inline-retranslate"]);
    expect(screen.getByText("Rewriting")).toBeTruthy();
    expect(screen.queryByText("Translate To")).toBeNull();
    expect(screen.getByText("Rewrite Style")).toBeTruthy();
  });

  it("keeps the language menu open on the current language and restarts on another", async () => {
    await openSettings();
    await openMenu("Translate To");
    await chooseItem("English");
    expect(openMenus()).toBe(1);
    expect(callsOf("set_target_language")).toEqual([]);
    await chooseItem("German");
    await flush();
    expect(openMenus()).toBe(0);
    expect(callsOf("set_target_language")).toEqual([{ language: "de" }]);
    expect(emittedEvents()).toEqual(["inline-retranslate"]);
    expect(screen.getByText("Translating")).toBeTruthy();
    expect(screen.queryByTestId("result-text")).toBeNull();
  });

  it("stores the output mode again on a repeated choice without restarting", async () => {
    await openSettings();
    fireEvent.click(screen.getByRole("radio", { name: "Replace" }));
    fireEvent.click(screen.getByRole("radio", { name: "Append" }));
    await flush();
    expect(callsOf("set_output_mode")).toEqual([{ mode: "replace" }, { mode: "append" }]);
    expect(emittedEvents()).toEqual([]);
    expect(screen.getByText("Append", { selector: "span" })).toBeTruthy();
  });

  it("closes an open menu when the section is closed", async () => {
    await openSettings({ get_action_mode: () => "both" });
    await openMenu("Rewrite Style");
    expect(openMenus()).toBe(1);
    await dispatch("inline-settings-toggled", false);
    expect(openMenus()).toBe(0);
    expect(screen.queryByText("Insert As")).toBeNull();
    expect(screen.getByText("Configure")).toBeTruthy();
  });

  it("ignores events after the page went away", async () => {
    const { unmount } = await mountPanel();
    unmount();
    await dispatch("inline-translation-chunk", "late");
    expect(document.body.textContent).toBe("");
  });
});

describe("InlinePreviewPanel layout", () => {
  const page = () => screen.getByTestId("card-wrapper").parentElement as HTMLElement;
  const padding = () => {
    const { paddingTop, paddingRight, paddingBottom, paddingLeft } = page().style;
    return [paddingTop, paddingRight, paddingBottom, paddingLeft].join(" ");
  };

  it("lays the card's box inside the margin the native side gives, and follows a new placement", async () => {
    await mountPanel({
      get_panel_config: () => ({
        direction: "below",
        maxHeight: 300,
        windowHeight: 300,
        margin: { top: 8, right: 16, bottom: 24, left: 16 },
      }),
    });
    expect(padding()).toBe("8px 16px 24px 16px");
    expect(page().className).toContain("justify-start");
    await dispatch("inline-panel-config", {
      direction: "above",
      maxHeight: 200,
      windowHeight: 200,
      margin: { top: 0, right: 16, bottom: 24, left: 3 },
    });
    expect(padding()).toBe("0px 16px 24px 3px");
    expect(page().className).toContain("justify-end");
  });

  it.each([
    ["no margin at all", undefined],
    ["a margin of the wrong type", "8px"],
    ["sides that are no sane lengths", { top: -4, right: "16", bottom: Number.NaN }],
  ])("leaves no margin for %s", async (_n, margin) => {
    await mountPanel({ get_panel_config: () => ({ direction: "below", maxHeight: 300, windowHeight: 300, margin }) });
    expect(padding()).toBe("0px 0px 0px 0px");
  });
});
