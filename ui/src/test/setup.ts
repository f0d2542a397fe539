import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { installEventDispatch, startEventDelivery } from "../native/bridge";
import { resetFakeNative } from "./fakeNative";

installEventDispatch();
startEventDelivery();

afterEach(() => {
  cleanup();
  resetFakeNative();
});

// jsdom lacks these; the menu primitives measure with them.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
Element.prototype.scrollIntoView ??= function () {};
Element.prototype.hasPointerCapture ??= () => false;
Element.prototype.releasePointerCapture ??= function () {};
