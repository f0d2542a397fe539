// ESLint for the front end: the recommended JavaScript rules everywhere, the
// strict type-aware TypeScript rules and the React hooks rules for src/ and the
// Vite configuration. Formatting is Prettier's job (npm run format:check).
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig([
  // Build output, and the names module scripts/names.mjs makes from config/names.json.
  globalIgnores(["dist/", "src/generated/"]),
  { linterOptions: { reportUnusedDisableDirectives: "error" } },
  js.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}", "vite.config.ts"],
    extends: [tseslint.configs.strictTypeChecked, reactHooks.configs.flat.recommended],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
      globals: globals.browser,
    },
    rules: {
      // Arrow shorthands hand back a void call on purpose: `() => setOpen(false)`.
      "@typescript-eslint/no-confusing-void-expression": "off",
      // Numbers print as they should in messages, addresses and CSS values.
      "@typescript-eslint/restrict-template-expressions": ["error", { allowNumber: true }],
      // The command table names every answer's type, `invoke<unknown>` among the others.
      "@typescript-eslint/no-unnecessary-type-arguments": "off",
      // Exported constants state their type where they are declared.
      "@typescript-eslint/no-unnecessary-type-annotations": "off",
      // no-unsafe-member-access already keeps a rejection's `any` from being read; these callbacks log it.
      "@typescript-eslint/use-unknown-in-catch-callback-variable": "off",
      // Handlers of native events read the latest render's values from refs written during render.
      "react-hooks/refs": "off",
    },
  },
  {
    files: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: {
      // Fakes and act() callbacks are async to hand back promises and flush effects, with nothing to await.
      "@typescript-eslint/require-await": "off",
      // Vitest's asymmetric matchers (expect.objectContaining, expect.any) are typed `any`.
      "@typescript-eslint/no-unsafe-assignment": "off",
      // A test's own fixture guarantees what `!` asserts; a wrong guess fails the test.
      "@typescript-eslint/no-non-null-assertion": "off",
    },
  },
  {
    files: ["scripts/*.d.mts"],
    extends: [tseslint.configs.recommended],
  },
  {
    // Node scripts and the browser tests, whose page.evaluate callbacks run in the page.
    files: ["**/*.{js,mjs}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
]);
