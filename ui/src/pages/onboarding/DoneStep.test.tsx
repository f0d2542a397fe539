import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { dispatch, flush, resetFakeNative } from "../../test/fakeNative";
import { DoneStep } from "./DoneStep";

const X11 = { session: "x11", missing: [] };
const WAYLAND = { session: "wayland", missing: ["global-double-tap", "native-app-typing"] };
const PORTAL_BOUND = { session: "wayland", missing: ["native-app-typing"], triggers: { inline: "Ctrl+Alt+Space" } };

async function mountIn(session: unknown) {
  resetFakeNative({ get_desktop_session: () => session });
  const view = render(<DoneStep />);
  await flush();
  return view.container;
}

describe("DoneStep", () => {
  it.each([
    {
      name: "X11: the double tap, as always",
      session: X11,
      shown: ["Start writing in any app and double-tap Alt to translate.", "then double-tap the Alt key."],
      hidden: ["velto --inline"],
    },
    {
      name: "Wayland with nothing bound: the desktop shortcut to the instance command",
      session: WAYLAND,
      shown: [
        "Start writing in any app and press your desktop shortcut for velto --inline to translate.",
        "then press your desktop shortcut for velto --inline.",
      ],
      hidden: ["double-tap"],
    },
    {
      name: "Wayland with the portal's inline trigger bound: its keys",
      session: PORTAL_BOUND,
      shown: ["Start writing in any app and press Ctrl+Alt+Space to translate.", "then press Ctrl+Alt+Space."],
      hidden: ["double-tap", "velto --inline"],
    },
    {
      name: "no answer: the double tap",
      session: null,
      shown: ["double-tap Alt to translate"],
      hidden: ["velto --inline"],
    },
  ])("names what starts Velto in the session: $name", async ({ session, shown, hidden }) => {
    const text = (await mountIn(session)).textContent;
    for (const s of shown) expect(text).toContain(s);
    for (const h of hidden) expect(text).not.toContain(h);
  });

  it("follows the keys the desktop binds after the step was shown", async () => {
    const container = await mountIn(WAYLAND);
    await dispatch("desktop-session-changed", PORTAL_BOUND);
    expect(container.textContent).toContain("press Ctrl+Alt+Space to translate");
  });
});
