import { defineConfig } from "vitest/config";

export default defineConfig({
  // Relative paths: the host serves the files from its own app-only scheme.
  base: "./",
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and images stay separate files: the content policy allows neither as data: fonts.
    assetsInlineLimit: 0,
    target: "es2022",
  },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
  },
});
