import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { PREFERENCE_HANDLERS, callsOf, flush, resetFakeNative } from "../../test/fakeNative";
import { AppRulesSection, readAppRules, readBuiltinRules } from "./AppRulesSection";

const GEDIT = { appId: "gedit", ignore: false, actionMode: "rewrite", targetLanguage: "de", instruction: null };

async function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  resetFakeNative({
    ...PREFERENCE_HANDLERS,
    get_app_rules: () => [GEDIT],
    get_builtin_app_rules: () => [
      { key: "keepassxc", name: "KeePassXC", appIds: ["keepassxc", "org.keepassxc.KeePassXC"], enabled: true },
      { key: "bitwarden", name: "Bitwarden", appIds: ["bitwarden"], enabled: false },
    ],
    list_open_apps: () => ["Gedit", "XTerm", "firefox"],
    ...handlers,
  });
  render(<AppRulesSection />);
  await flush();
}

const click = async (name: string) => {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });
  await flush();
};
const choose = async (label: string, value: string) => {
  await act(async () => {
    fireEvent.change(screen.getByLabelText(label), { target: { value } });
  });
  await flush();
};

describe("AppRulesSection", () => {
  it("shows the password managers' rules and turns one off and on", async () => {
    await mount();
    expect(screen.getByText("keepassxc, org.keepassxc.KeePassXC")).toBeTruthy();
    const keepass = screen.getByLabelText<HTMLInputElement>("Ignore the double tap in KeePassXC");
    expect(keepass.checked).toBe(true);
    expect(screen.getByLabelText<HTMLInputElement>("Ignore the double tap in Bitwarden").checked).toBe(false);
    await act(async () => {
      fireEvent.click(keepass);
    });
    expect(callsOf("set_builtin_app_rule")).toEqual([{ key: "keepassxc", enabled: false }]);
    expect(keepass.checked).toBe(false);
  });

  it("offers the open applications without a rule, adds one ignored and changes its defaults", async () => {
    await mount();
    // Gedit has a rule already (ids match without regard to case).
    expect(screen.queryByRole("button", { name: "Gedit" })).toBeNull();
    await click("XTerm");
    expect(screen.getByLabelText<HTMLInputElement>("Application id").value).toBe("XTerm");
    await click("Add application rule");
    const xterm = { appId: "XTerm", ignore: true, actionMode: "", targetLanguage: "", instruction: null };
    expect(callsOf("set_app_rules").at(-1)).toEqual({ rules: [GEDIT, xterm] });
    expect(screen.getByLabelText<HTMLSelectElement>("What the double tap does in XTerm").value).toBe("ignore");
    expect(screen.queryByLabelText("Mode in XTerm")).toBeNull();
    await choose("What the double tap does in XTerm", "defaults");
    await choose("Language in XTerm", "fr");
    await choose("Instruction in XTerm", "Shorter");
    await choose("Instruction in gedit", "");
    expect(callsOf("set_app_rules").at(-1)).toEqual({
      rules: [
        { ...GEDIT, instruction: "" },
        { ...xterm, ignore: false, targetLanguage: "fr", instruction: "Shorter" },
      ],
    });
    await click("Delete the rule for gedit");
    expect(callsOf("set_app_rules").at(-1)).toEqual({
      rules: [{ ...xterm, ignore: false, targetLanguage: "fr", instruction: "Shorter" }],
    });
  });

  it("shows a refusal and keeps the list as stored; an empty id is not sent", async () => {
    await mount({
      set_app_rules: () => {
        throw new Error('Two rules are for "GEDIT"');
      },
    });
    await click("Add application rule");
    expect(screen.getByRole("alert").textContent).toBe("Choose or type an application's id");
    expect(callsOf("set_app_rules")).toEqual([]);
    fireEvent.change(screen.getByLabelText("Application id"), { target: { value: "GEDIT" } });
    await click("Add application rule");
    expect(screen.getByRole("alert").textContent).toBe('Two rules are for "GEDIT"');
    expect(screen.queryByText("GEDIT")).toBeNull();
    expect(screen.getByLabelText<HTMLInputElement>("Application id").value).toBe("GEDIT");
  });

  it("reads only well-formed rules", () => {
    expect(
      readAppRules([
        GEDIT,
        { ...GEDIT, appId: "" },
        { ...GEDIT, actionMode: "shout" },
        { ...GEDIT, instruction: 3 },
        { ...GEDIT, ignore: "yes" },
        null,
      ]),
    ).toEqual([GEDIT]);
    expect(readAppRules({ appId: "a" })).toEqual([]);
    expect(readBuiltinRules([{ key: "k", name: "K", appIds: ["a", 1], enabled: true }, { key: "x" }])).toEqual([
      { key: "k", name: "K", appIds: ["a"], enabled: true },
    ]);
  });
});
