import { assert, eventually } from "./assert.mjs";

const WINDOW = { width: 520, height: 610 };

function settingsHandlers(native, { accessibility = true } = {}) {
  Object.assign(native.handlers, {
    "shell:app_version": () => "0.2.2",
    "shell:autostart_is_enabled": () => false,
    "shell:autostart_enable": () => {
      throw new Error("autostart refused");
    },
    check_permissions: () => ({ accessibility }),
    set_auth_token: () => null,
    clear_auth_token: () => null,
    hide_magic_bar: () => null,
    install_update: () => null,
    open_permission_settings: () => null,
  });
}

// A stored session, as the auth client keeps it, far from expiry.
function storedSession(user) {
  return {
    access_token: "token-abc",
    refresh_token: "refresh-abc",
    token_type: "bearer",
    expires_in: 3600,
    expires_at: Math.floor(Date.now() / 1000) + 3600 * 24,
    user: {
      id: "3c0b1e0e-0000-4000-8000-000000000001",
      aud: "authenticated",
      role: "authenticated",
      app_metadata: {},
      identities: [],
      created_at: "2026-01-01T00:00:00Z",
      ...user,
    },
  };
}

export const settingsTests = [
  {
    name: "settings page signed out with the auth service down shows the sign-in panel and the address's error",
    async run({ native, shot }) {
      settingsHandlers(native);
      const page = await native.open("main", { ...WINDOW, query: "?error_description=Link+expired%21" });
      await page.getByText("Continue with Google").waitFor();
      await page.getByText("Link expired!").waitFor();
      assert.equal(new URL(page.url()).search, "", "the query is dropped from the address");
      await page.getByText("Velto v0.2.2").waitFor();
      await eventually(() => assert.ok(native.callsOf("clear_auth_token").length >= 1));
      await shot(page, "settings-1-signed-out");

      await page.getByPlaceholder("Email").fill("a@b.test");
      await page.getByPlaceholder("Password").fill("secret1");
      await page.getByRole("button", { name: "Sign In" }).click();
      // The service is unreachable: the panel shows an error and keeps the fields.
      await eventually(async () => {
        const alert = await page.getByRole("alert").textContent();
        assert.ok(alert && alert !== "Link expired!");
      }, 15000);
      assert.equal(await page.getByPlaceholder("Email").inputValue(), "a@b.test");
      await page.getByText("Don't have an account? Sign up").click();
      await page.getByRole("button", { name: "Sign Up" }).waitFor();

      await native.broadcast("update-ready", "0.3.0");
      await page.getByText("Update to v0.3.0 & Relaunch").click();
      await eventually(() => assert.equal(native.callsOf("install_update").length, 1));
      await shot(page, "settings-2-sign-up-update");
    },
  },
  {
    name: "settings page signed in pushes the token and shows the preference sections",
    async run({ native, shot }) {
      settingsHandlers(native, { accessibility: false });
      native.handlers.get_action_mode = () => "both";
      native.handlers.get_target_language = () => "ja";
      await native.context.addInitScript((session) => {
        localStorage.setItem("velto-auth", JSON.stringify(session));
      }, storedSession({ email: "ada.lovelace@example.test", user_metadata: { full_name: "Ada King Lovelace" } }));
      const page = await native.open("main", WINDOW);
      await page.getByText("Ada King Lovelace").waitFor();
      await page.getByText("AK", { exact: true }).waitFor();
      await eventually(() => assert.deepEqual(native.callsOf("set_auth_token").at(-1)?.args, { token: "token-abc" }));
      await page.getByText("Japanese").waitFor();
      await page.getByText("Fix Now").waitFor();
      await page.getByText("Rewrite style").waitFor();
      await shot(page, "settings-3-signed-in");

      // Start at login refused: the switch goes back.
      const toggle = page.getByRole("switch", { name: "Run on startup" });
      await toggle.click();
      await eventually(async () => assert.equal(await toggle.getAttribute("aria-checked"), "false"));
      assert.equal(native.callsOf("shell:autostart_enable").length, 1);

      await page.getByRole("button", { name: "Target language" }).click();
      await page.getByRole("menuitem", { name: "German" }).waitFor();
      await shot(page, "settings-4-language-menu");
      await page.keyboard.press("Escape");
      await eventually(async () => assert.equal(await page.getByRole("menuitem").count(), 0));
      assert.equal(native.callsOf("hide_magic_bar").length, 0, "the first Escape only closes the menu");
      await page.keyboard.press("Escape");
      await eventually(() => assert.equal(native.callsOf("hide_magic_bar").length, 1));

      await page.getByText("Fix Now").click();
      await eventually(() =>
        assert.deepEqual(native.callsOf("open_permission_settings").at(-1)?.args, { permissionType: "accessibility" }),
      );
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    },
  },
];
