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

// jsdom lacks these; the menu primitives measure with them. The DOM types
// declare them, so the lint takes the ??= for dead code.
/* eslint-disable @typescript-eslint/no-unnecessary-condition, @typescript-eslint/unbound-method */
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
Element.prototype.scrollIntoView ??= function () {};
Element.prototype.hasPointerCapture ??= () => false;
Element.prototype.releasePointerCapture ??= function () {};
/* eslint-enable @typescript-eslint/no-unnecessary-condition, @typescript-eslint/unbound-method */
