// Browser tests of the built bundle in headless Chromium. Screenshots of every
// page in its main states go to test-artifacts/screenshots/ for review.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { FakeNative, PREFS, launch } from "./harness.mjs";
import { inlineTests } from "./inline.mjs";
import { settingsTests } from "./settings.mjs";
import { onboardingTests } from "./onboarding.mjs";
import { buildTests } from "./build.mjs";

const SHOTS = resolve(import.meta.dirname, "../../../test-artifacts/screenshots");
mkdirSync(SHOTS, { recursive: true });

const only = process.argv[2];
const tests = [...buildTests, ...inlineTests, ...settingsTests, ...onboardingTests].filter(
  (t) => !only || t.name.includes(only),
);
let passed = 0;
let failed = 0;

for (const test of tests) {
  const { context, close } = await launch();
  const native = new FakeNative(context, { ...PREFS });
  const shot = (page, name) => page.screenshot({ path: `${SHOTS}/${name}.png` });
  const started = Date.now();
  try {
    await Promise.race([
      test.run({ native, shot }),
      new Promise((_, reject) => setTimeout(() => reject(new Error("timed out after 60 s")), 60000)),
    ]);
    if (native.pageErrors?.length) throw new Error(`page errors: ${native.pageErrors.join("; ")}`);
    passed++;
    console.log(`ok   ${test.name} (${Date.now() - started} ms)`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${test.name}: ${error?.stack ?? error}`);
  } finally {
    await close().catch(() => {});
  }
}
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
