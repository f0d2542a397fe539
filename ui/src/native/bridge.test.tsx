import { render } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import type { EventName } from "../generated/names";
import { dispatch, fake, flush, resetFakeNative } from "../test/fakeNative";
import { invoke, listenWindow, subscriptionCount, windowLabel } from "./bridge";
import { useAppEvent } from "./useAppEvent";

describe("invoke", () => {
  it.each([
    ["an ok reply yields the result", { ok: 42 }, 42, null],
    ["an err reply rejects with its text", { err: "Request failed: boom" }, null, "Request failed: boom"],
    ["a reply of the wrong shape rejects", "nonsense", null, "get_target_language: malformed reply"],
  ])("%s", async (_name, reply, result, error) => {
    resetFakeNative({ get_target_language: () => null });
    window.webkit!.messageHandlers!.velto!.postMessage = async () => reply;
    if (error) await expect(invoke("get_target_language")).rejects.toThrow(error);
    else await expect(invoke("get_target_language")).resolves.toBe(result);
  });

  it("rejects with the shell's message when the post itself fails", async () => {
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- a web view may reject with a bare string
    window.webkit!.messageHandlers!.velto!.postMessage = () => Promise.reject("refused");
    await expect(invoke("get_target_language")).rejects.toThrow("refused");
  });
});

describe("window-scoped listening", () => {
  it("gets broadcasts and events addressed to this window, not to others", async () => {
    const seen: unknown[] = [];
    const stop = await listenWindow("update-ready", (p) => seen.push(p));
    await dispatch("update-ready", 1, null);
    await dispatch("update-ready", 2, windowLabel);
    await dispatch("update-ready", 3, "some-other-window");
    stop();
    await dispatch("update-ready", 4, null);
    expect(seen).toEqual([1, 2]);
  });
});

function Listener({
  name,
  onEvent,
  scope,
}: {
  name: EventName;
  onEvent: (p: unknown) => void;
  scope?: "window" | "global";
}) {
  useAppEvent(name, onEvent, scope);
  return null;
}

describe("useAppEvent", () => {
  it("calls the latest handler without subscribing again on re-render", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Listener name="update-ready" onEvent={first} />);
    await flush();
    const base = subscriptionCount();
    rerender(<Listener name="update-ready" onEvent={second} />);
    await flush();
    expect(subscriptionCount()).toBe(base);
    await dispatch("update-ready", "x");
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith("x");
  });

  it("moves the subscription when the event name or scope changes", async () => {
    const handler = vi.fn();
    const { rerender } = render(<Listener name="local-enter" onEvent={handler} />);
    await flush();
    const base = subscriptionCount();
    rerender(<Listener name="local-escape" onEvent={handler} />);
    rerender(<Listener name="local-escape" onEvent={handler} scope="global" />);
    await flush();
    expect(subscriptionCount()).toBe(base);
    await dispatch("local-enter", 1);
    await dispatch("local-escape", 2, "some-other-window");
    expect(handler.mock.calls).toEqual([[2]]);
  });

  it("leaves nothing behind when unmounted, even before the subscription is confirmed", async () => {
    const handler = vi.fn();
    const before = subscriptionCount();
    const { unmount } = render(<Listener name="update-ready" onEvent={handler} />);
    unmount(); // confirmation still pending
    await flush();
    expect(subscriptionCount()).toBe(before);
    await dispatch("update-ready", 1);
    expect(handler).not.toHaveBeenCalled();
  });

  it("keeps delivering to a component whose state changes", async () => {
    function Counter() {
      const [n, setN] = useState(0);
      useAppEvent("local-option-double-tap", () => setN(n + 1));
      return <span>{n}</span>;
    }
    const { container } = render(<Counter />);
    await flush();
    await dispatch("local-option-double-tap");
    await dispatch("local-option-double-tap");
    expect(container.textContent).toBe("2");
    expect(fake.calls).toEqual([]);
  });
});
