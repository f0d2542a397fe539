import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { assert } from "./assert.mjs";
import { DIST } from "./harness.mjs";

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [relative(DIST, path)];
  });
}

// The scripts a page loads: its entry and, transitively, every chunk the
// entry imports (relative imports of the built modules); with `later`, also
// the chunks it imports when a window needs them (dynamic imports).
function scriptsOf(htmlFile, { later = true } = {}) {
  const html = readFileSync(join(DIST, htmlFile), "utf8");
  const entries = [...html.matchAll(/<script type="module" crossorigin src="\/([^"]+)"><\/script>/g)].map((m) => m[1]);
  const imports = later
    ? /(?:\bfrom|\bimport)\s*\(?\s*["`]\.\/([\w.-]+\.js)["`]/g
    : /(?:\bfrom|\bimport)\s*["`]\.\/([\w.-]+\.js)["`]/g;
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    const code = readFileSync(join(DIST, file), "utf8");
    for (const m of code.matchAll(imports)) visit(join(dirname(file), m[1]));
  };
  entries.forEach(visit);
  return [...seen];
}

// Text only the sign-in client, the settings page and the onboarding pages carry.
const FOREIGN_TO_PREVIEW = {
  "sign-in client": "GoTrueClient",
  "settings page": "Continue with Google",
  onboarding: "System Permission",
};

export const buildTests = [
  {
    name: "the build is two pages with their scripts, one stylesheet and the favicon, linked as the shell expects",
    async run({ native }) {
      const built = files(DIST).sort();
      const style = built.filter((f) => /^assets\/[\w-]+\.css$/.test(f));
      const icon = built.find((f) => /^[^/]+\.svg$/.test(f));
      assert.equal(style.length, 1, built.join(", "));
      assert.ok(icon && built.includes("index.html") && built.includes("preview.html"), built.join(", "));
      assert.ok(
        built.every((f) => /^(index|preview)\.html$|^[^/]+\.svg$|^assets\/[\w-]+\.(js|css)$/.test(f)),
        built.join(", "),
      );
      for (const page of ["index.html", "preview.html"]) {
        const html = readFileSync(join(DIST, page), "utf8");
        assert.match(html, /<html lang="en">/);
        assert.match(html, /<meta charset="UTF-8"/);
        assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
        assert.match(html, /<title>Velto<\/title>/);
        assert.match(html, new RegExp(`<link rel="icon" type="image/svg\\+xml" href="/${icon}"`));
        assert.match(html, new RegExp(`<link rel="stylesheet" crossorigin href="/${style[0]}">`));
        assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
        assert.equal((html.match(/<script/g) ?? []).length, 1, page);
        for (const script of scriptsOf(page)) assert.ok(built.includes(script), `${page} loads ${script}, not built`);
      }

      // An unknown label gets the settings page; the page renders with the network off.
      Object.assign(native.handlers, {
        "shell:app_version": () => "0.2.2",
        check_permissions: () => ({ accessibility: true }),
      });
      const page = await native.open("some-label", { width: 520, height: 610 });
      await page.getByText("Continue with Google").waitFor();
    },
  },
  {
    name: "the preview page loads no sign-in client, settings or onboarding code; the main page does, the settings later",
    async run() {
      const text = (page, options) =>
        scriptsOf(page, options)
          .map((f) => readFileSync(join(DIST, f), "utf8"))
          .join("\n");
      const preview = text("preview.html");
      const main = text("index.html");
      for (const [what, marker] of Object.entries(FOREIGN_TO_PREVIEW)) {
        assert.ok(main.includes(marker), `the main page should carry the ${what} ("${marker}")`);
        assert.ok(!preview.includes(marker), `the preview page loads the ${what} ("${marker}")`);
      }
      // What the main page loads before its first paint (the onboarding, a
      // new user's first window): the settings page and its sign-in client
      // come only when a window shows them.
      const first = text("index.html", { later: false });
      assert.ok(first.includes(FOREIGN_TO_PREVIEW.onboarding), "the main page's first scripts hold the onboarding");
      for (const what of ["sign-in client", "settings page"])
        assert.ok(!first.includes(FOREIGN_TO_PREVIEW[what]), `the main page's first scripts hold the ${what}`);
    },
  },
  {
    name: "the pages carry no service address or key: the program names them at run time",
    async run() {
      const config = JSON.parse(readFileSync(join(import.meta.dirname, "../../../config/velto.json"), "utf8"));
      const built = files(DIST).map((f) => readFileSync(join(DIST, f), "utf8"));
      for (const value of [config.serviceApiKey, config.serviceBaseUrl, new URL(config.serviceBaseUrl).host]) {
        assert.ok(!built.some((text) => text.includes(value)), `a built file holds ${value.slice(0, 24)}...`);
      }
    },
  },
];
