import { defineConfig } from "vite";

// The shell and the built-in configuration know the pages' files by these names, so the
// build writes exactly these and refuses to write anything else.
const SCRIPT_NAMES = {
  main: "assets/main-e5F6g7H8.js",
  prompt: "assets/prompt-q7R8s9T0.js",
  event: "assets/event-a1B2c3D4.js",
};
const STYLE_NAMES = {
  "main.css": "assets/main-i9J0k1L2.css",
  "prompt.css": "assets/prompt-m3N4o5P6.css",
};

function fixedName(table, name) {
  if (!(name in table)) throw new Error(`page build made an unexpected file: ${name}`);
  return table[name];
}

export default defineConfig({
  // The pages are served from the root of the application's own origin.
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    reportCompressedSize: false,
    rollupOptions: {
      input: { main: "index.html", prompt: "prompt.html" },
      output: {
        // Both pages import the bridge, the logo mark and the module-preload fallback from
        // one shared module, which keeps its export names.
        manualChunks(id) {
          if (id.includes("/src/shared/") || id.includes("modulepreload-polyfill")) return "event";
          return undefined;
        },
        minifyInternalExports: false,
        entryFileNames: (chunk) => fixedName(SCRIPT_NAMES, chunk.name),
        chunkFileNames: (chunk) => fixedName(SCRIPT_NAMES, chunk.name),
        assetFileNames: (asset) => fixedName(STYLE_NAMES, (asset.names ?? [asset.name])[0]),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["test/**/*.test.js"],
  },
});
