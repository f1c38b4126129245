// Builds the stand-in host that the screenshot script puts in front of the built UI.
import { defineConfig } from "vite";

export default defineConfig({
  build: {
    outDir: "screenshots/host",
    emptyOutDir: true,
    lib: {
      entry: "src/preview/fakeHost.ts",
      formats: ["iife"],
      name: "OstrelFakeHost",
      fileName: () => "fake-host.js",
    },
  },
});
