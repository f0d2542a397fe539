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
