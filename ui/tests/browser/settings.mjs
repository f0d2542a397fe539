import { assert, eventually } from "./assert.mjs";
import { SERVICE_API_KEY, SERVICE_BASE_URL, serviceAnswer } from "./harness.mjs";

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
    get_install_kind: () => "user-tree",
    get_settings_shortcut: () => ({ accelerator: "Control+Semicolon", available: true }),
    get_desktop_session: () => ({ session: "x11", missing: [] }),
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
      await native.context.addInitScript(
        (session) => {
          localStorage.setItem("velto-auth", JSON.stringify(session));
        },
        storedSession({ email: "ada.lovelace@example.test", user_metadata: { full_name: "Ada King Lovelace" } }),
      );
      const page = await native.open("main", WINDOW);
      await page.getByText("Ada King Lovelace").waitFor();
      await page.getByText("AK", { exact: true }).waitFor();
      await eventually(() =>
        assert.deepEqual(native.callsOf("set_auth_token").at(-1)?.args, {
          token: "token-abc",
          serviceBaseUrl: SERVICE_BASE_URL,
        }),
      );
      // The session an earlier build left in the page's storage is the program's now.
      assert.ok(native.sessionItems.get(storageKeyFor(SERVICE_BASE_URL))?.includes("token-abc"));
      const left = await page.evaluate(
        (key) => [localStorage.getItem("velto-auth"), localStorage.getItem(key)],
        storageKeyFor(SERVICE_BASE_URL),
      );
      assert.deepEqual(left, [null, null], "the page's own storage holds no session");
      await page.getByText("Japanese").waitFor();
      await page.getByText("Fix Now").waitFor();
      await page.getByText("Rewrite style").waitFor();
      await shot(page, "settings-3-signed-in");
      // On Wayland the banner says what is missing and what to do, above the account.
      const banner = page.getByRole("status", { name: "Desktop session" });
      await native.broadcast("desktop-session-changed", {
        session: "wayland",
        missing: ["global-double-tap", "native-app-typing"],
      });
      await banner.getByText("bindsym $mod+period exec velto --inline").waitFor();
      await shot(page, "settings-3-signed-in-wayland");
      await native.broadcast("desktop-session-changed", { session: "x11", missing: [] });
      await banner.waitFor({ state: "detached" });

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
  {
    name: "settings page keeps the user's instructions: the default one, adding and deleting",
    async run({ native, shot }) {
      settingsHandlers(native);
      let stored = [
        { name: "More formal", text: "Make it more formal." },
        { name: "Shorter", text: "Make it shorter, keeping every point." },
      ];
      native.handlers.get_instructions = () => stored;
      native.handlers.get_default_instruction = () => "Shorter";
      native.handlers.set_instructions = ({ instructions }) => {
        stored = instructions;
        return null;
      };
      await native.context.addInitScript(
        (session) => {
          localStorage.setItem("velto-auth", JSON.stringify(session));
        },
        storedSession({ email: "ada@example.test", user_metadata: { full_name: "Ada" } }),
      );
      const page = await native.open("main", WINDOW);
      const startWith = page.getByLabel("Start with");
      await startWith.waitFor();
      await eventually(async () => assert.equal(await startWith.inputValue(), "Shorter"));
      await page.getByPlaceholder("Name").fill("Pirate");
      await page.getByPlaceholder("What to do, in your words").fill("Talk like a pirate.");
      await page.getByRole("button", { name: "Add instruction" }).click();
      await page.getByText("Talk like a pirate.").waitFor();
      assert.deepEqual(stored.at(-1), { name: "Pirate", text: "Talk like a pirate." });
      await startWith.selectOption("Pirate");
      await eventually(() =>
        assert.deepEqual(native.callsOf("set_default_instruction").at(-1)?.args, { name: "Pirate" }),
      );
      await page.getByRole("button", { name: "Delete More formal" }).click();
      await eventually(() =>
        assert.deepEqual(
          stored.map((i) => i.name),
          ["Shorter", "Pirate"],
        ),
      );
      await page.getByRole("button", { name: "Add instruction" }).scrollIntoViewIfNeeded();
      await shot(page, "settings-instructions");
      // The rows fit the window: nothing runs off to the side.
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `the page is ${overflow} px wider than its window`);
    },
  },
  {
    name: "settings page keeps the rules per application: password managers, an open application's own",
    async run({ native, shot }) {
      settingsHandlers(native);
      let stored = [];
      native.handlers.get_app_rules = () => stored;
      native.handlers.set_app_rules = ({ rules }) => {
        stored = rules;
        return null;
      };
      native.handlers.get_builtin_app_rules = () => [
        { key: "keepassxc", name: "KeePassXC", appIds: ["keepassxc", "org.keepassxc.KeePassXC"], enabled: true },
        { key: "1password", name: "1Password", appIds: ["1password"], enabled: true },
      ];
      native.handlers.set_builtin_app_rule = () => null;
      native.handlers.list_open_apps = () => ["org.gnome.TextEditor", "foot"];
      await native.context.addInitScript(
        (session) => {
          localStorage.setItem("velto-auth", JSON.stringify(session));
        },
        storedSession({ email: "ada@example.test", user_metadata: { full_name: "Ada" } }),
      );
      const page = await native.open("main", WINDOW);
      const keepass = page.getByLabel("Ignore the double tap in KeePassXC");
      await keepass.waitFor();
      assert.equal(await keepass.isChecked(), true);
      await keepass.uncheck();
      await eventually(() =>
        assert.deepEqual(native.callsOf("set_builtin_app_rule").at(-1)?.args, { key: "keepassxc", enabled: false }),
      );
      await page.getByRole("button", { name: "org.gnome.TextEditor" }).click();
      await page.getByRole("button", { name: "Add application rule" }).click();
      await eventually(() =>
        assert.deepEqual(
          stored.map((r) => [r.appId, r.ignore]),
          [["org.gnome.TextEditor", true]],
        ),
      );
      await page.getByLabel("What the double tap does in org.gnome.TextEditor").selectOption("defaults");
      await page.getByLabel("Language in org.gnome.TextEditor").selectOption("de");
      await page.getByLabel("Mode in org.gnome.TextEditor").selectOption("rewrite");
      await eventually(() =>
        assert.deepEqual(stored, [
          {
            appId: "org.gnome.TextEditor",
            ignore: false,
            actionMode: "rewrite",
            targetLanguage: "de",
            instruction: null,
          },
        ]),
      );
      await page.getByRole("button", { name: "Add application rule" }).scrollIntoViewIfNeeded();
      await shot(page, "settings-app-rules");
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `the page is ${overflow} px wider than its window`);
    },
  },
];

/**
 * A stand-in for the hosted-auth service at a base URL (the built-in one by
 * default), answered inside the browser (nothing listens on that port):
 * password and PKCE grants, sign-out.
 */
async function fakeAuthService(context, { user, baseUrl = SERVICE_BASE_URL }) {
  const seen = { password: [], pkce: [], logout: [] };
  const cors = {
    "access-control-allow-origin": "*",
    "access-control-allow-headers": "*",
    "access-control-allow-methods": "GET, POST, OPTIONS",
  };
  const session = (token) => ({
    access_token: token,
    refresh_token: `${token}-refresh`,
    token_type: "bearer",
    expires_in: 3600,
    expires_at: Math.floor(Date.now() / 1000) + 3600,
    user,
  });
  await context.route(`${baseUrl}/auth/v1/**`, async (route) => {
    const request = route.request();
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const url = new URL(request.url());
    const body = request.postDataJSON?.() ?? null;
    const json = (status, data) =>
      route.fulfill({ status, headers: { ...cors, "content-type": "application/json" }, body: JSON.stringify(data) });
    if (url.pathname === "/auth/v1/token" && url.searchParams.get("grant_type") === "password") {
      seen.password.push({ body, apikey: request.headers()["apikey"] });
      if (body.password !== "right-password")
        return json(400, {
          error: "invalid_grant",
          error_description: "Invalid login credentials",
          msg: "Invalid login credentials",
          code: "invalid_credentials",
        });
      return json(200, session("password-token"));
    }
    if (url.pathname === "/auth/v1/token" && url.searchParams.get("grant_type") === "pkce") {
      seen.pkce.push(body);
      return json(200, session("google-token"));
    }
    if (url.pathname === "/auth/v1/logout") {
      seen.logout.push({ scope: url.searchParams.get("scope"), authorization: request.headers()["authorization"] });
      return route.fulfill({ status: 204, headers: cors });
    }
    return json(404, { msg: `unexpected ${request.method()} ${url.pathname}` });
  });
  return seen;
}

settingsTests.push(
  {
    name: "settings page keeps the history: off until turned on, searched, an answer copied, one deleted, all cleared",
    async run({ native, shot }) {
      settingsHandlers(native);
      let enabled = false;
      let entries = [
        {
          id: 3,
          time: Date.UTC(2026, 11, 24, 9, 30),
          app: "org.gnome.TextEditor",
          original: "Buenos días a todos, nos vemos mañana en la reunión de las diez",
          answer: "Good morning everyone, see you tomorrow at the ten o'clock meeting",
          mode: "translate",
        },
        {
          id: 2,
          time: Date.UTC(2026, 11, 23, 22, 0),
          app: "kitty",
          original: "ls -la",
          answer: "list all",
          mode: "rewrite",
        },
        {
          id: 1,
          time: Date.UTC(2026, 11, 22, 8, 0),
          app: "",
          original: "BUENAS NOCHES",
          answer: "Good night",
          mode: "both",
        },
      ];
      native.handlers.get_history_enabled = () => enabled;
      native.handlers.set_history_enabled = ({ enabled: on }) => {
        enabled = on;
        return null;
      };
      native.handlers.list_history = ({ query }) => {
        const wanted = (query ?? "").trim().toLowerCase();
        return {
          entries: entries.filter((e) => `${e.original}\n${e.answer}`.toLowerCase().includes(wanted)),
          problem: null,
        };
      };
      native.handlers.copy_history_answer = () => null;
      native.handlers.delete_history_entry = ({ id }) => {
        entries = entries.filter((e) => e.id !== id);
        return null;
      };
      native.handlers.clear_history = () => {
        entries = [];
        return null;
      };
      await native.context.addInitScript(
        (session) => {
          localStorage.setItem("velto-auth", JSON.stringify(session));
        },
        storedSession({ email: "ada@example.test", user_metadata: { full_name: "Ada" } }),
      );
      const page = await native.open("main", WINDOW);
      const toggle = page.getByRole("switch", { name: "Keep history" });
      await toggle.waitFor();
      assert.equal(await toggle.getAttribute("aria-checked"), "false", "off until the user turns it on");
      await toggle.click();
      await eventually(() => assert.deepEqual(native.callsOf("set_history_enabled").at(-1)?.args, { enabled: true }));
      const list = page.getByRole("list", { name: "History entries" });
      const shown = () =>
        list.getByRole("listitem").evaluateAll((items) => items.map((i) => i.getAttribute("aria-label")));
      await eventually(async () => assert.equal((await shown()).length, 3));

      await page.getByLabel("Search the history").fill("night");
      await eventually(async () => assert.deepEqual(await shown(), ["BUENAS NOCHES"]));
      await page.getByLabel("Search the history").fill("");
      await eventually(async () => assert.equal((await shown()).length, 3));
      await list.getByRole("listitem").first().scrollIntoViewIfNeeded();
      await shot(page, "settings-history");
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `the page is ${overflow} px wider than its window`);

      await list.getByRole("listitem", { name: "ls -la" }).getByRole("button", { name: "Copy the answer" }).click();
      await eventually(() => assert.deepEqual(native.callsOf("copy_history_answer").at(-1)?.args, { id: 2 }));
      await list.getByRole("listitem", { name: "ls -la" }).getByRole("button", { name: "Answer copied" }).waitFor();
      await list
        .getByRole("listitem", { name: "BUENAS NOCHES" })
        .getByRole("button", { name: "Delete the entry" })
        .click();
      await eventually(async () => assert.equal((await shown()).length, 2));

      // An answer accepted while Settings is open shows at once.
      entries = [
        { id: 4, time: Date.now(), app: "gedit", original: "hola", answer: "hello", mode: "translate" },
        ...entries,
      ];
      await native.broadcast("history-changed", null);
      await eventually(async () => assert.equal((await shown())[0], "hola"));

      await page.getByRole("button", { name: "Clear history" }).click();
      await page.getByRole("button", { name: "Clear all" }).click();
      await eventually(() => assert.equal(native.callsOf("clear_history").length, 1));
      await page.getByText("No answers yet. The ones you accept with Return show here.").waitFor();
      await page.getByText("No answers yet").scrollIntoViewIfNeeded();
      await shot(page, "settings-history-empty");
    },
  },
  {
    name: "settings page signs in with e-mail and password against the auth service and pushes the token",
    async run({ native, shot }) {
      settingsHandlers(native);
      const seen = await fakeAuthService(native.context, {
        user: {
          id: "u1",
          aud: "authenticated",
          role: "authenticated",
          email: "grace@example.test",
          user_metadata: {},
          app_metadata: {},
          created_at: "2026-01-01T00:00:00Z",
        },
      });
      const page = await native.open("main", WINDOW);
      await page.getByPlaceholder("Email").fill("grace@example.test");
      await page.getByPlaceholder("Password").fill("wrong-password");
      await page.getByRole("button", { name: "Sign In" }).click();
      await page.getByText("Invalid login credentials").waitFor();
      await page.getByPlaceholder("Password").fill("right-password");
      await page.getByPlaceholder("Password").press("Enter");
      await page.getByText("grace", { exact: true }).waitFor();
      await page.getByText("G", { exact: true }).waitFor();
      assert.equal(seen.password.length, 2);
      assert.equal(seen.password[0].apikey, SERVICE_API_KEY, "the key the native side named goes with every request");
      await eventually(() =>
        assert.deepEqual(native.callsOf("set_auth_token").at(-1)?.args, {
          token: "password-token",
          serviceBaseUrl: SERVICE_BASE_URL,
        }),
      );
      await shot(page, "settings-5-signed-in-initials");

      await page.getByRole("button", { name: "Log Out" }).click();
      await page.getByText("Continue with Google").waitFor();
      await eventually(() =>
        assert.ok(
          native.calls.findLastIndex((c) => c.cmd === "clear_auth_token") >
            native.calls.findLastIndex((c) => c.cmd === "set_auth_token"),
        ),
      );
    },
  },
  {
    name: "settings page signs in with Google through the loopback callback (PKCE)",
    async run({ native }) {
      settingsHandlers(native);
      const seen = await fakeAuthService(native.context, {
        user: {
          id: "u2",
          aud: "authenticated",
          role: "authenticated",
          email: "ada@example.test",
          user_metadata: { full_name: "Ada Lovelace", avatar_url: "" },
          app_metadata: {},
          created_at: "2026-01-01T00:00:00Z",
        },
      });
      let openCallback;
      const callback = new Promise((resolve) => (openCallback = resolve));
      let opened;
      Object.assign(native.handlers, {
        oauth_get_port: () => 48123,
        oauth_await_callback: () => callback,
        "shell:open_url": ({ url }) => {
          opened = new URL(url);
          // The browser comes back to the loopback server with a code.
          openCallback("http://127.0.0.1:48123/auth/callback?code=the-code");
          return null;
        },
      });
      const page = await native.open("main", WINDOW);
      await page.getByText("Continue with Google").click();
      await page.getByText("Ada Lovelace").waitFor();
      assert.equal(opened.pathname, "/auth/v1/authorize");
      assert.equal(opened.searchParams.get("provider"), "google");
      assert.equal(opened.searchParams.get("redirect_to"), "http://127.0.0.1:48123/auth/callback");
      const challenge = opened.searchParams.get("code_challenge");
      assert.ok(challenge, "PKCE challenge in the sign-in URL");
      const awaitAt = native.calls.findIndex((c) => c.cmd === "oauth_await_callback");
      const openAt = native.calls.findIndex((c) => c.cmd === "shell:open_url");
      assert.ok(awaitAt >= 0 && awaitAt < openAt, "the loopback wait starts before the browser opens");
      assert.equal(seen.pkce.length, 1);
      assert.equal(seen.pkce[0].auth_code, "the-code");
      const { createHash } = await import("node:crypto");
      const expected = createHash("sha256").update(seen.pkce[0].code_verifier).digest("base64url");
      assert.equal(challenge, expected, "the verifier matches the challenge");
      await eventually(() =>
        assert.deepEqual(native.callsOf("set_auth_token").at(-1)?.args, {
          token: "google-token",
          serviceBaseUrl: SERVICE_BASE_URL,
        }),
      );
    },
  },
);

// The storage key the page keeps a service's session under (src/auth/storedSessions.ts).
const storageKeyFor = (baseUrl) => `velto-auth@${Buffer.from(baseUrl).toString("base64").replace(/=+$/, "")}`;

const TEAM = "http://127.0.0.1:47011";
const LOCAL = "http://127.0.0.1:47022";
const user = (email) => ({
  id: `u-${email}`,
  aud: "authenticated",
  role: "authenticated",
  email,
  user_metadata: {},
  app_metadata: {},
  created_at: "2026-01-01T00:00:00Z",
});

settingsTests.push(
  {
    name: "settings page signs in on the service the native side names, with that service's key",
    async run({ native }) {
      settingsHandlers(native);
      native.handlers.get_service = () => serviceAnswer({ baseUrl: TEAM, apiKey: "team-key", source: "user" });
      const team = await fakeAuthService(native.context, { user: user("ada@team.test"), baseUrl: TEAM });
      const page = await native.open("main", WINDOW);
      await page.getByText("Your choice").waitFor();
      await page.getByPlaceholder("Email").fill("ada@team.test");
      await page.getByPlaceholder("Password").fill("right-password");
      await page.getByRole("button", { name: "Sign In" }).click();
      await page.getByText("ada@team.test").waitFor();
      assert.equal(team.password.length, 1);
      assert.equal(team.password[0].apikey, "team-key");
      await eventually(() =>
        assert.deepEqual(native.callsOf("set_auth_token").at(-1)?.args, {
          token: "password-token",
          serviceBaseUrl: TEAM,
        }),
      );
      const stored = native.sessionItems.get(storageKeyFor(TEAM));
      assert.ok(stored?.includes("password-token"), "the program keeps the session under the service's own key");
      assert.equal(
        await page.evaluate((key) => localStorage.getItem(key), storageKeyFor(TEAM)),
        null,
        "the page's own storage holds no session",
      );
    },
  },
  {
    name: "settings page switches the service: Check, Save, signed out of the old one, signed in on the new",
    async run({ native, shot }) {
      settingsHandlers(native);
      let current = serviceAnswer({ baseUrl: TEAM, apiKey: "team-key", source: "user" });
      Object.assign(native.handlers, {
        get_service: () => current,
        check_service: ({ baseUrl, apiKey }) => ({
          ok: apiKey === "local-key",
          baseUrl,
          name: "velto-service",
          version: "0.2.2",
          health: { ok: true, text: "velto-service 0.2.2 answered (translation: openai, rewriting: openai)" },
          signIn:
            apiKey === "local-key"
              ? { ok: true, text: "The API key is accepted; sign in with e-mail and password or Google" }
              : { ok: false, text: "The service refused the API key: Invalid API key" },
        }),
        // As the native side does: store, tell every page, answer.
        set_service: async ({ baseUrl, apiKey }) => {
          const moved = baseUrl !== current.baseUrl;
          current = { ...serviceAnswer({ baseUrl, apiKey, source: "user" }), addressChanged: moved };
          await native.broadcast("service-changed", current);
          return current;
        },
      });
      await native.context.addInitScript(
        ([key, session]) => {
          if (!sessionStorage.getItem("seeded")) localStorage.setItem(key, JSON.stringify(session));
          sessionStorage.setItem("seeded", "1");
        },
        [storageKeyFor(TEAM), storedSession({ email: "ada@team.test" })],
      );
      const team = await fakeAuthService(native.context, { user: user("ada@team.test"), baseUrl: TEAM });
      const local = await fakeAuthService(native.context, { user: user("ada@local.test"), baseUrl: LOCAL });
      const page = await native.open("main", WINDOW);
      await page.getByText("ada@team.test").waitFor();

      await page.getByLabel("Service address").fill(LOCAL);
      await page.getByLabel("Service API key").fill("wrong-key");
      await page.getByRole("button", { name: "Check" }).click();
      await page.getByText("The service refused the API key: Invalid API key").waitFor();
      await page.getByLabel("Service API key").fill("local-key");
      await page.getByRole("button", { name: "Check" }).click();
      await page.getByText("The API key is accepted; sign in with e-mail and password or Google").waitFor();
      await page.getByText("velto-service 0.2.2 answered (translation: openai, rewriting: openai)").waitFor();
      await shot(page, "settings-6-service-checked");
      assert.equal(native.callsOf("set_service").length, 0, "a check stores nothing");

      await page.getByRole("button", { name: "Save service" }).click();
      const notice = page.getByRole("status", { name: "Service notice" });
      await notice.getByText(`Signed out: the service address changed (now ${LOCAL})`).waitFor();
      await page.getByText("Continue with Google").waitFor();
      assert.deepEqual(native.callsOf("set_service").at(-1)?.args, { baseUrl: LOCAL, apiKey: "local-key" });
      await eventually(() => assert.equal(team.logout.length, 1, "the old service ends this device's session"));
      assert.equal(team.logout[0].scope, "local");
      assert.equal(team.logout[0].authorization, "Bearer token-abc");
      assert.equal(native.sessionItems.get(storageKeyFor(TEAM)), undefined, "the old service's session is gone");
      const left = await page.evaluate((key) => localStorage.getItem(key), storageKeyFor(TEAM));
      assert.equal(left, null, "...and from the page's own storage");
      await shot(page, "settings-7-service-switched");

      await page.getByPlaceholder("Email").fill("ada@local.test");
      await page.getByPlaceholder("Password").fill("right-password");
      await page.getByRole("button", { name: "Sign In" }).click();
      await page.getByText("ada@local.test").waitFor();
      assert.equal(local.password.length, 1);
      assert.equal(local.password[0].apikey, "local-key");
      assert.equal(team.password.length, 0);
      await notice.waitFor({ state: "detached" });
      await eventually(() =>
        assert.deepEqual(native.callsOf("set_auth_token").at(-1)?.args, {
          token: "password-token",
          serviceBaseUrl: LOCAL,
        }),
      );

      // A reload (the next start) keeps the new service's session.
      await page.reload();
      await page.getByText("ada@local.test").waitFor();
    },
  },
);
