import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { writeNamesModule } from "./scripts/names.mjs";

// The service's address and key are not built in: the pages ask the native
// side for them at run time (get_service), which chooses among the user's
// choice, the administrator's file and the build's own.

// Event and command names come from the table the native side is built from
// too (config/names.json), as the module src/generated/names.ts, made each
// time Vite or Vitest loads this configuration.
writeNamesModule();

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    // The desktop the pages speak of (key names, permission steps).
    __VELTO_PLATFORM__: JSON.stringify(process.env.VELTO_PLATFORM || "linux"),
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Two pages: index.html (settings, onboarding) and preview.html (the
    // inline preview window alone). What both use goes into shared chunks, so
    // the preview page loads none of the settings, onboarding or sign-in code.
    // The program embeds every file of dist/; nothing is inlined elsewhere.
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        preview: resolve(import.meta.dirname, "preview.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // Two shared cores: jsdom pages are slow to warm up, not stuck.
    testTimeout: 20000,
  },
});
