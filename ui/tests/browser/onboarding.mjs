import { assert, eventually } from "./assert.mjs";

const X11 = { session: "x11", missing: [] };
const WAYLAND = { session: "wayland", missing: ["global-double-tap", "native-app-typing"] };

/** The page's parts end above the wizard's Continue and inside the window's width. */
async function assertFits(wizard, texts) {
  const next = await wizard.getByRole("button", { name: "Continue" }).boundingBox();
  const width = await wizard.evaluate(() => window.innerWidth);
  for (const locator of texts) {
    const box = await locator.boundingBox();
    assert.ok(box.y + box.height <= next.y, `${locator} ends at ${box.y + box.height}, Continue starts at ${next.y}`);
    assert.ok(box.x >= 0 && box.x + box.width <= width, `${locator} spans ${box.x}..${box.x + box.width} of ${width}`);
  }
}

export const onboardingTests = [
  {
    name: "onboarding try-it flow across the wizard and the preview window, then the other steps",
    async run({ native, shot }) {
      // The desktop's parts: accessibility off for the session and in the GNOME setting, until
      // the page's Turn On switches both on.
      let parts = { bus: true, enabled: false, toolkit: false, keys: true, input: true };
      const permissions = () => ({
        accessibility: parts.bus && parts.enabled && parts.keys && parts.input,
        checks: Object.entries(parts).map(([id, ok]) => ({ id, ok, label: id })),
      });
      let preview;
      let previewOpened;
      Object.assign(native.handlers, {
        "shell:window_scale_factor": () => 2,
        "shell:window_outer_position": () => ({ x: 200, y: 100 }),
        "shell:window_outer_size": () => ({ width: 1800, height: 1336 }),
        "shell:window_inner_size": () => ({ width: 1800, height: 1280 }),
        show_onboarding_preview: () => {
          // Like the shell: answer once the window is being created, not loaded.
          previewOpened = native.open("onboarding-preview", { width: 440, height: 200 }).then((p) => (preview = p));
          return null;
        },
        hide_onboarding_preview: async () => {
          await preview?.close();
          return null;
        },
        translate: (args) => {
          setTimeout(async () => {
            await native.broadcast("translation-chunk", "  Hola, ");
            await native.broadcast("translation-chunk", `mundo (${args.targetLanguage}).  `);
            await native.broadcast("translation-complete", null);
          }, 50);
          return "";
        },
        check_permissions: permissions,
        get_desktop_session: () => X11,
        open_permission_settings: () => {
          parts = { ...parts, enabled: true, toolkit: true };
          return null;
        },
      });
      native.handlers.get_output_mode = () => "append";
      const wizard = await native.open("onboarding", { width: 900, height: 640 });
      await wizard.getByText("Try Velto").waitFor();
      await shot(wizard, "onboarding-1-try-it");
      // The box has the focus from the start: typing goes straight into it.
      assert.equal(await wizard.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Try it");
      await wizard.keyboard.type("x");
      assert.equal(await wizard.getByRole("textbox", { name: "Try it" }).inputValue(), "x");
      await wizard.getByRole("textbox", { name: "Try it" }).fill("");

      // Blocked until tried; an empty box does nothing.
      await wizard.getByRole("button", { name: "Continue" }).click({ force: true });
      await native.broadcast("local-option-double-tap", null, "onboarding");
      await wizard.waitForTimeout(100);
      assert.equal(native.callsOf("show_onboarding_preview").length, 0);
      await wizard.getByText("Step 1 of 4").waitFor();

      const box = wizard.getByRole("textbox", { name: "Try it" });
      await box.fill("Hello world");
      await native.broadcast("local-option-double-tap", null, "onboarding");
      await eventually(() => assert.equal(native.callsOf("translate").length, 1));
      const [show] = native.callsOf("show_onboarding_preview");
      assert.equal(show.args.x, 100 + (await box.boundingBox()).x);
      const sent = native.callsOf("translate")[0].args;
      assert.deepEqual(sent, { text: "Hello world", targetLanguage: "en", mode: "translate", style: "professional" });
      // The card was ready before the request went out.
      // The request goes out once the card reported ready, or after the 2 s fallback.
      const at = (pred) => native.calls.find(pred)?.at;
      const readyAt = at((c) => c.cmd === "shell:emit" && c.args.event === "onboarding-preview-ready");
      const showAt = at((c) => c.cmd === "show_onboarding_preview");
      const translateAt = at((c) => c.cmd === "translate");
      assert.ok(readyAt <= translateAt || translateAt - showAt >= 1900, `ready ${readyAt}, translate ${translateAt}`);

      await previewOpened;
      await preview.getByText("Append").waitFor();
      await shot(preview, "onboarding-preview-card-ready");
      await shot(wizard, "onboarding-2-tried");
      await native.broadcast("local-enter", null, "onboarding");
      await eventually(async () => assert.equal(await box.inputValue(), "Hello world\n\nHola, mundo (en)."));
      await eventually(() => assert.equal(native.callsOf("hide_onboarding_preview").length, 1));

      await wizard.getByRole("button", { name: "Continue" }).click();
      await wizard.getByText("Works with every app").waitFor();
      await shot(wizard, "onboarding-3-apps");
      await wizard.getByRole("button", { name: "Continue" }).click();
      await wizard.getByText("System Permission").waitFor();
      await wizard.locator('[data-check="toolkit"][data-state="missing"]').waitFor();
      await wizard.getByRole("button", { name: "Continue" }).click({ force: true });
      await wizard.getByText("System Permission").waitFor();
      await wizard.getByRole("button", { name: "Check Again" }).click();
      await wizard
        .getByText("Still missing: Accessibility switched on for this session, GNOME toolkit-accessibility setting on")
        .waitFor();
      await shot(wizard, "onboarding-4-permission");
      // Everything fits between the header and the wizard's footer.
      const privacy = wizard.getByText("Only selected text is processed");
      const notice = wizard.getByRole("status", { name: "Desktop session" });
      assert.equal(await notice.count(), 0);
      await assertFits(wizard, [privacy]);

      // A Wayland session: what it lacks and what to do, beside the parts, and all of it still fits.
      await native.broadcast("desktop-session-changed", WAYLAND);
      await notice.getByText("bindsym $mod+period exec velto --inline").waitFor();
      await shot(wizard, "onboarding-4-permission-wayland");
      await assertFits(wizard, [privacy, notice, wizard.getByRole("button", { name: "Check Again" })]);
      await native.broadcast("desktop-session-changed", X11);
      await notice.waitFor({ state: "detached" });

      await wizard.getByRole("button", { name: "Turn On Accessibility" }).click();
      await wizard.getByText("Permission Granted").waitFor({ timeout: 4000 });
      assert.equal(native.callsOf("open_permission_settings").length, 1);
      await shot(wizard, "onboarding-5-granted");
      // Granted on Wayland: the notice stays, under the grant.
      await native.broadcast("desktop-session-changed", WAYLAND);
      await notice.waitFor();
      await shot(wizard, "onboarding-5-granted-wayland");
      await assertFits(wizard, [notice]);
      await native.broadcast("desktop-session-changed", X11);
      await notice.waitFor({ state: "detached" });
      await wizard.getByRole("button", { name: "Continue" }).click();
      await wizard.getByText("You're all set!").waitFor();
      await shot(wizard, "onboarding-6-done");
      await wizard.getByRole("button", { name: "Done" }).click();
      await eventually(() => assert.ok(native.emitted.some((e) => e.event === "onboarding-complete")));
    },
  },
];
