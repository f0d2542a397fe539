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
  console.log(
    `${file}: ${(data.length / 1024).toFixed(1)} kB raw, ${(gz / 1024).toFixed(1)} kB gzip, ${(br / 1024).toFixed(1)} kB brotli`,
  );
}

const { context, close } = await launch();
const native = new FakeNative(context, {
  ...PREFS,
  get_panel_config: () => ({ direction: "below", maxHeight: 300, windowHeight: 300 }),
  update_card_bounds: () => ({ direction: "below", maxHeight: 300 }),
});

// One load of the inline preview page under a trace: wall time from navigation
// start to first contentful paint, and the CPU time the page's main thread
// spent until then (less sensitive to a busy machine than the wall time).
async function tracedLoad() {
  const events = [];
  const page = await context.newPage();
  await page.setViewportSize({ width: 440, height: 300 });
  const cdp = await context.newCDPSession(page);
  cdp.on("Tracing.dataCollected", (d) => events.push(...d.value));
  const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.start", {
    categories: "toplevel,loading,blink.user_timing,__metadata",
    transferMode: "ReportEvents",
  });
  const loaded = native.adopt("inline-preview", page);
  await loaded;
  await page.getByText("Translating").waitFor();
  await page.waitForTimeout(100);
  await cdp.send("Tracing.end");
  await complete;
  await page.close();
  const fcp = events.find((e) => e.name === "firstContentfulPaint");
  const nav =
    events.find((e) => e.name === "navigationStart" && e.pid === fcp.pid && e.args?.frame === fcp.args?.frame) ??
    events.find((e) => e.name === "navigationStart" && e.pid === fcp.pid);
  const main = events.find((e) => e.name === "thread_name" && e.pid === fcp.pid && e.args?.name === "CrRendererMain");
  const cpu = events
    .filter(
      (e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.name === "ThreadControllerImpl::RunTask",
    )
    .filter((e) => e.ts >= nav.ts && e.ts < fcp.ts)
    .reduce((sum, e) => sum + (e.tdur ?? 0), 0);
  return { wall: (fcp.ts - nav.ts) / 1000, cpu: cpu / 1000 };
}

await tracedLoad(); // warms the browser's caches
const results = [];
for (let i = 0; i < runs; i++) results.push(await tracedLoad());
await close();

const stats = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, min ${v[0].toFixed(1)} ms`;
};
const [load1] = (await import("node:os")).loadavg();
console.log(
  `inline preview, navigation to first frame over ${results.length} loads (load average ${load1.toFixed(1)}):`,
);
console.log(`  wall: ${stats(results.map((r) => r.wall))}`);
console.log(`  main-thread CPU: ${stats(results.map((r) => r.cpu))}`);
