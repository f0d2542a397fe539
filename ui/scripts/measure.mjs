// Measures the built front end: script and stylesheet size after gzip (and
// brotli, as the program embeds them), and the inline preview page's time from
// navigation to its first frame in headless Chromium (first contentful paint:
// the card with its loader), over repeated fresh page loads.
// Usage: npm run build && node scripts/measure.mjs [runs]
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import { FakeNative, PREFS, launch, DIST } from "../tests/browser/harness.mjs";

const runs = Number(process.argv[2] ?? 20);
const assets = join(DIST, "assets");
for (const file of readdirSync(assets)) {
  const data = readFileSync(join(assets, file));
  const gz = gzipSync(data, { level: 9 }).length;
  const br = brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  console.log(`${file}: ${(data.length / 1024).toFixed(1)} kB raw, ${(gz / 1024).toFixed(1)} kB gzip, ${(br / 1024).toFixed(1)} kB brotli`);
}

const { context, close } = await launch();
const native = new FakeNative(context, {
  ...PREFS,
  get_panel_config: () => ({ direction: "below", maxHeight: 300, windowHeight: 300 }),
  update_card_bounds: () => ({ direction: "below", maxHeight: 300 }),
});
const times = [];
for (let i = 0; i <= runs; i++) {
  const page = await native.open("inline-preview", { width: 440, height: 300 });
  await page.getByText("Translating").waitFor();
  const fcp = await page.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN);
  if (i > 0) times.push(fcp); // the first load warms the browser's caches
  await page.close();
}
await close();
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
console.log(
  `inline preview, navigation to first frame over ${times.length} loads: median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, min ${times[0].toFixed(1)} ms, max ${times.at(-1).toFixed(1)} ms`,
);
