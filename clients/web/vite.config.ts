import { defineConfig } from "vite";

// The server embeds dist/ and serves it from its root, so assets live at "/assets/...".
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
  },
});
