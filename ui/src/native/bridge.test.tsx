import { render } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { dispatch, fake, flush, resetFakeNative } from "../test/fakeNative";
import { invoke, listenWindow, subscriptionCount, windowLabel } from "./bridge";
import { useAppEvent } from "./useAppEvent";

describe("invoke", () => {
  it.each([
    ["an ok reply yields the result", { ok: 42 }, 42, null],
    ["an err reply rejects with its text", { err: "Request failed: boom" }, null, "Request failed: boom"],
    ["a reply of the wrong shape rejects", "nonsense", null, "x: malformed reply"],
  ])("%s", async (_name, reply, result, error) => {
    resetFakeNative({ x: () => null });
    window.webkit!.messageHandlers!.velto!.postMessage = async () => reply;
    if (error) await expect(invoke("x")).rejects.toThrow(error);
    else await expect(invoke("x")).resolves.toBe(result);
  });

  it("rejects with the shell's message when the post itself fails", async () => {
    window.webkit!.messageHandlers!.velto!.postMessage = () => Promise.reject("refused");
    await expect(invoke("x")).rejects.toThrow("refused");
  });
});

describe("window-scoped listening", () => {
  it("gets broadcasts and events addressed to this window, not to others", async () => {
    const seen: unknown[] = [];
    const stop = await listenWindow("e", (p) => seen.push(p));
    await dispatch("e", 1, null);
    await dispatch("e", 2, windowLabel);
    await dispatch("e", 3, "some-other-window");
    stop();
    await dispatch("e", 4, null);
    expect(seen).toEqual([1, 2]);
  });
});

function Listener({ name, onEvent, scope }: { name: string; onEvent: (p: unknown) => void; scope?: "window" | "global" }) {
  useAppEvent(name, onEvent, scope);
  return null;
}

describe("useAppEvent", () => {
  it("calls the latest handler without subscribing again on re-render", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Listener name="e" onEvent={first} />);
    await flush();
    const base = subscriptionCount();
    rerender(<Listener name="e" onEvent={second} />);
    await flush();
    expect(subscriptionCount()).toBe(base);
    await dispatch("e", "x");
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith("x");
  });

  it("moves the subscription when the event name or scope changes", async () => {
    const handler = vi.fn();
    const { rerender } = render(<Listener name="a" onEvent={handler} />);
    await flush();
    const base = subscriptionCount();
    rerender(<Listener name="b" onEvent={handler} />);
    rerender(<Listener name="b" onEvent={handler} scope="global" />);
    await flush();
    expect(subscriptionCount()).toBe(base);
    await dispatch("a", 1);
    await dispatch("b", 2, "some-other-window");
    expect(handler.mock.calls).toEqual([[2]]);
  });

  it("leaves nothing behind when unmounted, even before the subscription is confirmed", async () => {
    const handler = vi.fn();
    const before = subscriptionCount();
    const { unmount } = render(<Listener name="e" onEvent={handler} />);
    unmount(); // confirmation still pending
    await flush();
    expect(subscriptionCount()).toBe(before);
    await dispatch("e", 1);
    expect(handler).not.toHaveBeenCalled();
  });

  it("keeps delivering to a component whose state changes", async () => {
    function Counter() {
      const [n, setN] = useState(0);
      useAppEvent("tick", () => setN(n + 1));
      return <span>{n}</span>;
    }
    const { container } = render(<Counter />);
    await flush();
    await dispatch("tick");
    await dispatch("tick");
    expect(container.textContent).toBe("2");
    expect(fake.calls).toEqual([]);
  });
});
