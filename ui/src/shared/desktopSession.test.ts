import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { MISSING_TEXT, missingText, readDesktopSession, sessionNotice } from "./desktopSession";

// The names the native side reports in "missing", read from where it declares them.
const NATIVE_HEADER = resolve(import.meta.dirname, "../../../src/base/desktop_session.hpp");
const nativeMissingNames = () =>
  [...readFileSync(NATIVE_HEADER, "utf8").matchAll(/constexpr char kMissing\w*\[\] = "([^"]+)"/g)].map((m) => m[1]!);

const notice = (answer: unknown) => sessionNotice(readDesktopSession(answer));

describe("desktop session words", () => {
  it("has words for every capability the native side can report missing", () => {
    const names = nativeMissingNames();
    expect(names).toEqual(expect.arrayContaining(["global-double-tap", "native-app-typing"]));
    for (const name of names) expect(MISSING_TEXT[name], name).toBeTruthy();
  });

  it("speaks of X11 applications only where Velto runs through XWayland", () => {
    const session = (throughXwayland: boolean) =>
      readDesktopSession({ session: "wayland", through_xwayland: throughXwayland, missing: [] })!;
    for (const name of nativeMissingNames()) {
      expect(missingText(session(false), name), name).toBeTruthy();
      expect(missingText(session(false), name), name).not.toContain("X11");
    }
    expect(missingText(session(true), "global-double-tap")).toContain("only in X11 applications");
    // On X11 the names keep their one meaning.
    const x11 = readDesktopSession({ session: "x11", missing: [] })!;
    expect(missingText(x11, "global-double-tap")).toBe(MISSING_TEXT["global-double-tap"]);
  });

  it.each([
    { name: "X11: nothing is said", answer: { session: "x11", missing: [] }, expected: null },
    {
      name: "X11 with triggers but nothing missing: still nothing",
      answer: { session: "x11", missing: [], triggers: { inline: "Ctrl+Alt+Space" } },
      expected: null,
    },
    {
      name: "Wayland through XWayland, nothing bound: both gaps, the portal's dialog and the instance command",
      answer: { session: "wayland", through_xwayland: true, missing: ["global-double-tap", "native-app-typing"] },
      expected: {
        title: "Wayland session",
        gaps: [MISSING_TEXT["global-double-tap"], MISSING_TEXT["native-app-typing"]],
        shortcut: { portal: expect.stringContaining("accept it"), command: "Elsewhere, bind a desktop shortcut to" },
        bound: null,
      },
    },
    {
      name: "Wayland, the portal bound the inline trigger: no shortcut advice, the keys said",
      answer: {
        session: "wayland",
        through_xwayland: true,
        missing: ["native-app-typing"],
        triggers: { inline: "Ctrl+Alt+Space", popup: "Super+;" },
      },
      expected: {
        title: "Wayland session",
        gaps: [MISSING_TEXT["native-app-typing"]],
        shortcut: null,
        bound:
          "Your desktop's shortcuts: Ctrl+Alt+Space transforms the line you are typing; Super+; opens Velto. Change them in its shortcut settings.",
      },
    },
    {
      name: "Wayland, only the popup bound: the advice stays, the popup keys are said",
      answer: { session: "wayland", missing: ["global-double-tap"], triggers: { popup: "Super+;" } },
      expected: expect.objectContaining({
        shortcut: expect.objectContaining({ command: "Elsewhere, bind a desktop shortcut to" }),
        bound: "Your desktop's shortcuts: Super+; opens Velto. Change them in its shortcut settings.",
      }),
    },
    {
      name: "native Wayland, nothing bound: the double tap is seen nowhere, typing needs the virtual keyboard",
      answer: {
        session: "wayland",
        through_xwayland: false,
        missing: ["global-double-tap", "native-app-typing", "window-focus"],
      },
      expected: {
        title: "Wayland session",
        gaps: [
          "The double tap of Alt is not seen: Wayland gives no program the keys of another.",
          "Velto cannot type: the compositor offers no virtual keyboard; it reaches text only through accessibility.",
          MISSING_TEXT["window-focus"],
        ],
        shortcut: { portal: expect.stringContaining("accept it"), command: "Elsewhere, bind a desktop shortcut to" },
        bound: null,
      },
    },
    {
      name: "GNOME through XWayland without the extension: the extension is what to enable",
      answer: {
        session: "wayland",
        through_xwayland: true,
        missing: ["global-double-tap", "native-app-typing", "window-focus"],
      },
      expected: expect.objectContaining({
        gaps: [
          MISSING_TEXT["global-double-tap"],
          expect.stringContaining("remote control dialog"),
          expect.stringContaining("gnome-extensions enable velto-windows@tryvelto.com"),
        ],
      }),
    },
    {
      name: "an answer without the field is taken as native (the native side always sends it)",
      answer: { session: "wayland", missing: ["global-double-tap"] },
      expected: expect.objectContaining({ gaps: [expect.stringContaining("is not seen")] }),
    },
    {
      name: "a name without words is still a readable line",
      answer: { session: "wayland", missing: ["caret-panel-position"] },
      expected: expect.objectContaining({
        gaps: ["Not available in this Wayland session: caret panel position."],
        shortcut: null,
      }),
    },
    { name: "another session kind: nothing", answer: { session: "mir", missing: ["x"] }, expected: null },
    { name: "missing not strings: nothing", answer: { session: "wayland", missing: [3] }, expected: null },
    { name: "no answer: nothing", answer: null, expected: null },
  ])("$name", ({ answer, expected }) => {
    expect(notice(answer)).toEqual(expected);
  });
});
