import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { assert } from "./assert.mjs";
import { DIST } from "./harness.mjs";

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [relative(DIST, path)];
  });
}

export const buildTests = [
  {
    name: "the build is the four embedded files, and the page links them as the shell expects",
    async run({ native }) {
      const built = files(DIST).sort();
      assert.equal(built.length, 4, built.join(", "));
      const script = built.find((f) => /^assets\/index-[\w-]+\.js$/.test(f));
      const style = built.find((f) => /^assets\/index-[\w-]+\.css$/.test(f));
      const icon = built.find((f) => /^[^/]+\.svg$/.test(f));
      assert.ok(script && style && icon && built.includes("index.html"), built.join(", "));
      const html = readFileSync(join(DIST, "index.html"), "utf8");
      assert.match(html, /<html lang="en">/);
      assert.match(html, /<meta charset="UTF-8"/);
      assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
      assert.match(html, /<title>Velto<\/title>/);
      assert.match(html, new RegExp(`<link rel="icon" type="image/svg\\+xml" href="/${icon}"`));
      assert.match(html, new RegExp(`<script type="module" crossorigin src="/${script}"></script>`));
      assert.match(html, new RegExp(`<link rel="stylesheet" crossorigin href="/${style}">`));
      assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
      assert.equal((html.match(/<script/g) ?? []).length, 1);

      // An unknown label gets the settings page; the page renders with the network off.
      Object.assign(native.handlers, { "shell:app_version": () => "0.2.2", check_permissions: () => ({ accessibility: true }) });
      const page = await native.open("some-label", { width: 520, height: 610 });
      await page.getByText("Continue with Google").waitFor();
    },
  },
];
