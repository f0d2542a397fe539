import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { PageBoundary } from "./components/PageBoundary";
import { PREFERENCE_HANDLERS, flush, resetFakeNative } from "./test/fakeNative";
import { WindowRouter } from "./WindowRouter";

describe("WindowRouter", () => {
  it.each([
    ["inline-preview", "Translating"],
    ["onboarding-preview", "Translating..."],
    ["onboarding", "Try Velto"],
  ])("shows the page of %s", async (label, text) => {
    resetFakeNative({ ...PREFERENCE_HANDLERS });
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<WindowRouter label={label} />);
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("PageBoundary", () => {
  it("starts a page again after a rendering error instead of leaving it blank", async () => {
    // Fails until the boundary has caught the error once.
    let caught = false;
    vi.spyOn(console, "error").mockImplementation((first) => {
      if (first === "Page failed to render:") caught = true;
    });
    function Flaky() {
      if (!caught) throw new Error("bad render");
      return <span>page</span>;
    }
    render(
      <PageBoundary>
        <Flaky />
      </PageBoundary>,
    );
    await flush();
    expect(screen.getByText("page")).toBeTruthy();
  });
});
