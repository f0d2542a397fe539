import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { PREFERENCE_HANDLERS, callsOf, dispatch, flush, resetFakeNative } from "../../test/fakeNative";
import { FreshWhenHidden } from "./FreshWhenHidden";
import { InlinePreviewPanel } from "./InlinePreviewPanel";

// The window's hide and show, as the engine reports them to the page.
async function setVisibility(state: "hidden" | "visible") {
  Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
  await act(async () => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await flush();
}

afterEach(() => {
  Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
});

describe("the warm inline panel", () => {
  it("is shown twice in a row with no stale text, error or section from the first use", async () => {
    let direction = "below";
    resetFakeNative({
      ...PREFERENCE_HANDLERS,
      get_panel_config: () => ({ direction, maxHeight: 300, windowHeight: 300 }),
      update_card_bounds: () => ({ direction, maxHeight: 300 }),
    });
    render(
      <FreshWhenHidden>
        <InlinePreviewPanel />
      </FreshWhenHidden>,
    );
    await flush();

    // First use: a streamed answer, the settings section opened, then an error.
    await dispatch("inline-translation-chunk", "First answer");
    await dispatch("inline-settings-toggled", true);
    expect(screen.getByTestId("result-text").textContent).toBe("First answer");
    await dispatch("inline-preview-error", "Request failed: 500");
    expect(screen.getByText("Request failed: 500")).toBeTruthy();

    await setVisibility("hidden");
    direction = "above";
    // Second use: the native side sends the new placement, then shows the window.
    await dispatch("inline-panel-config", { direction: "above", maxHeight: 300, windowHeight: 300 });
    await setVisibility("visible");
    expect(screen.queryByText("Request failed: 500")).toBeNull();
    expect(screen.queryByText("First answer")).toBeNull();
    expect(screen.queryByText("Action")).toBeNull();
    expect(screen.getByText("Translating")).toBeTruthy();
    expect(screen.getByTestId("card-wrapper").parentElement!.className).toContain("justify-end");

    await dispatch("inline-translation-chunk", "Second");
    expect(screen.getByTestId("result-text").textContent).toBe("Second");
    expect(callsOf("get_panel_config").length).toBe(2); // asked again by the fresh page
  });

  it("keeps its state while shown", async () => {
    resetFakeNative({
      ...PREFERENCE_HANDLERS,
      get_panel_config: () => ({ direction: "below", maxHeight: 300, windowHeight: 300 }),
      update_card_bounds: () => ({ direction: "below", maxHeight: 300 }),
    });
    render(
      <FreshWhenHidden>
        <InlinePreviewPanel />
      </FreshWhenHidden>,
    );
    await flush();
    await dispatch("inline-translation-chunk", "Kept");
    await setVisibility("visible");
    expect(screen.getByTestId("result-text").textContent).toBe("Kept");
  });
});
