import { assert, eventually } from "./assert.mjs";

const PANEL = { width: 440, height: 320 };

async function openPanel(native, direction = "below") {
  native.handlers.get_panel_config = () => ({ direction, maxHeight: 320, windowHeight: 320 });
  native.handlers.update_card_bounds = () => ({ direction, maxHeight: 320 });
  native.handlers.show_settings_window = () => null;
  const page = await native.open("inline-preview", PANEL);
  await page.getByText("Translating").waitFor();
  return page;
}

const wrapperHeight = (page) => page.getByTestId("card-wrapper").evaluate((el) => el.getBoundingClientRect().height);

export const inlineTests = [
  {
    name: "inline panel names its instruction, starts over at each Tab, and its footer fits the card",
    async run({ native, shot }) {
      native.handlers.get_inline_instruction = () => ({ name: "Fix grammar only", restarted: false });
      const page = await openPanel(native);
      await page.getByTestId("instruction-name").waitFor();
      await native.broadcast("inline-translation-chunk", "An answer of the first instruction.");
      await native.broadcast("inline-translation-complete", null);
      await page.getByText("Replace").waitFor();
      await shot(page, "inline-instruction-1");
      const footerFits = () =>
        page.getByText("Replace").evaluate((el) => {
          const card = el.closest("[data-testid=card]").getBoundingClientRect();
          const footer = el.closest("button").parentElement.parentElement;
          const row = footer.getBoundingClientRect();
          const chip = footer.querySelector("[data-testid=instruction-name]").getBoundingClientRect();
          return (
            row.right <= card.right &&
            row.left >= card.left &&
            footer.scrollWidth <= footer.clientWidth &&
            chip.height < 16
          );
        });
      assert.ok(await footerFits(), "the footer's buttons stay inside the card");

      await native.broadcast("inline-instruction-changed", { name: "More formal", restarted: true });
      await page.getByText("Translating").waitFor();
      assert.equal(await page.getByText("An answer of the first instruction.").count(), 0);
      assert.equal(await page.getByTestId("instruction-name").textContent(), "More formal");
      await native.broadcast("inline-translation-chunk", "A formal answer.");
      await page.getByText("A formal answer.").waitFor();

      await page.getByRole("button", { name: "Next instruction" }).dispatchEvent("mousedown");
      await eventually(() => assert.ok(native.emitted.some((e) => e.event === "inline-cycle-instruction")));
    },
  },
  {
    name: "inline panel streams, reports its height once per frame, and confirms on mouse-down",
    async run({ native, shot }) {
      const page = await openPanel(native);
      await shot(page, "inline-1-waiting");
      await eventually(() => assert.ok(native.callsOf("update_card_bounds").length >= 1));

      await native.broadcast("inline-translation-chunk", "Hello, ");
      await native.broadcast("inline-translation-chunk", "how are you today?");
      await page.getByText("Hello, how are you today?").waitFor();
      await shot(page, "inline-2-streaming");
      assert.equal(await page.getByText("Replace").count(), 0, "no Replace while streaming");

      // A burst of chunks inside one task is reported at most once per frame.
      const before = native.callsOf("update_card_bounds").length;
      const frames = await page.evaluate(async () => {
        let n = 0;
        let counting = true;
        const tick = () => {
          n++;
          if (counting) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        for (let i = 0; i < 60; i++) window.__velto.dispatch("inline-translation-chunk", ` word${i}`, null);
        await new Promise((r) => setTimeout(r, 300));
        counting = false;
        return n;
      });
      const reports = native.callsOf("update_card_bounds").length - before;
      assert.ok(reports >= 1 && reports <= frames + 1, `${reports} reports for ${frames} frames`);

      await native.broadcast("inline-translation-complete", null);
      await page.getByText("Replace").waitFor();
      await eventually(async () => {
        const last = native.callsOf("update_card_bounds").at(-1).args.cardHeight;
        assert.equal(last, await wrapperHeight(page));
      });
      await shot(page, "inline-3-ready");

      await page.getByText("Replace").dispatchEvent("mousedown");
      await eventually(() => assert.ok(native.emitted.some((e) => e.event === "inline-preview-confirm")));
    },
  },
  {
    name: "inline panel follows the stream while it lasts and keeps to the edge nearest the caret",
    async run({ native, shot }) {
      const page = await openPanel(native, "above");
      const long = Array.from({ length: 40 }, (_, i) => `Line number ${i} of a long answer.`).join(" ");
      await native.broadcast("inline-translation-chunk", long);
      await page.getByTestId("result-text").waitFor();
      await eventually(async () => {
        const { scrollTop, scrollHeight, clientHeight } = await page.getByTestId("text-area").evaluate((el) => ({
          scrollTop: el.scrollTop,
          scrollHeight: el.scrollHeight,
          clientHeight: el.clientHeight,
        }));
        assert.ok(scrollHeight > clientHeight, "text taller than the body");
        assert.ok(scrollTop + clientHeight >= scrollHeight - 1, "scrolled to the bottom");
      });
      const box = await page.getByTestId("card-wrapper").boundingBox();
      assert.ok(Math.abs(box.y + box.height - PANEL.height) < 1, "card sits on the bottom edge");
      await shot(page, "inline-4-above-long");

      await native.broadcast("inline-translation-complete", null);
      await page.getByText("Replace").waitFor();
      await page.getByTestId("text-area").evaluate((el) => (el.scrollTop = 0));
      await native.broadcast("inline-panel-config", { direction: "below", maxHeight: 320, windowHeight: 320 });
      await eventually(async () => assert.equal((await page.getByTestId("card-wrapper").boundingBox()).y, 0));
      await page.waitForTimeout(100);
      assert.equal(
        await page.getByTestId("text-area").evaluate((el) => el.scrollTop),
        0,
        "no longer follows after completion",
      );
    },
  },
  {
    name: "inline panel settings section, restart and error states",
    async run({ native, shot }) {
      const page = await openPanel(native);
      await native.broadcast("inline-translation-chunk", "Bonjour");
      await native.broadcast("inline-translation-complete", null);
      await page.getByText("Configure").dispatchEvent("mousedown");
      await eventually(() => assert.ok(native.emitted.some((e) => e.event === "inline-toggle-settings")));
      await native.broadcast("inline-settings-toggled", true);
      await page.getByText("Translate To").waitFor();
      await shot(page, "inline-5-settings");

      await page.getByRole("button", { name: "Translate To" }).click();
      await page.getByRole("menuitem", { name: "French" }).waitFor();
      await shot(page, "inline-6-language-menu");
      await page.getByRole("menuitem", { name: "French" }).click();
      await page.getByText("Translating").waitFor();
      assert.deepEqual(
        native.callsOf("set_target_language").map((c) => c.args),
        [{ language: "fr" }],
      );
      await eventually(() => assert.ok(native.emitted.some((e) => e.event === "inline-retranslate")));

      await native.broadcast("inline-preview-error", "Sign in to use Velto");
      await page.getByText("Dismiss").waitFor();
      assert.equal(await page.getByText("Error", { exact: true }).count(), 0);
      await native.broadcast("inline-settings-toggled", false);
      await page.getByText("Sign in", { exact: true }).waitFor();
      await shot(page, "inline-7-sign-in");
      const confirms = () => native.emitted.filter((e) => e.event === "inline-preview-confirm").length;
      const confirmsBefore = confirms();
      await page.getByText("Sign in", { exact: true }).dispatchEvent("mousedown");
      await eventually(() => assert.equal(confirms(), confirmsBefore + 1));
      assert.equal(native.callsOf("show_settings_window").length, 0);

      await native.broadcast("inline-preview-error", "");
      await page.getByText("Translation failed").waitFor();
      await shot(page, "inline-8-error");
    },
  },
];
