#!/usr/bin/env node
// Renders the built UI with the bridge double in headless Chromium, light and dark,
// into ui/screenshots/. Not part of `npm test`.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(ui, "dist");
const out = join(ui, "screenshots");
const hostScript = join(out, "host", "fake-host.js");

// Name and window height; the long screen is also shown whole.
const scenarios = [
  ["signin", 680],
  ["folder", 680],
  ["sync-pending", 680],
  ["sync-pending-whole", 1060],
  ["sync-warning", 680],
  ["sync-download", 680],
  ["sync-dialog", 680],
  ["sync-selective", 680],
  ["sync-tree", 680],
  ["backup", 680],
  ["backup-whole", 2000],
  ["backup-empty", 680],
  ["backup-add", 680],
  ["backup-remove", 680],
  ["safe-setup", 680],
  ["safe-closed", 680],
  ["safe-open", 680],
  ["safe-busy", 680],
  ["safe-rename", 680],
];
const themes = ["light", "dark"];
// The window's default width; `--width=380` looks at the narrowest window instead.
const widthArg = process.argv.find((a) => a.startsWith("--width="));
const width = widthArg ? Number(widthArg.slice("--width=".length)) : 440;
const suffix = widthArg ? `-${width}` : "";

function run(cmd, args) {
  const result = spawnSync(cmd, args, { cwd: ui, stdio: "inherit" });
  if (result.status !== 0) throw new Error(`${cmd} ${args.join(" ")} failed`);
}

function findChromium() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  return null;
}

function ensureChromium() {
  let path = findChromium();
  if (path) return path;
  console.log("screenshots: installing the Debian package chromium");
  run("apt-get", ["install", "-y", "-qq", "chromium"]);
  path = findChromium();
  if (!path) throw new Error("chromium is not available");
  return path;
}

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

function serve() {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    let file;
    if (url.pathname === "/__host/fake-host.js") {
      file = hostScript;
    } else {
      const rel = url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname.slice(1));
      file = normalize(join(dist, rel));
      if (!file.startsWith(dist)) {
        res.writeHead(403).end();
        return;
      }
    }
    if (!existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    let body = readFileSync(file);
    if (file.endsWith("index.html")) {
      // The stand-in host must be in place before the app's module script runs.
      body = body.toString().replace("</head>", '<script src="/__host/fake-host.js"></script></head>');
    }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(body);
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

function shoot(chromium, url, theme, file, height) {
  const profile = mkdtempSync(join(tmpdir(), "ostrel-shot-"));
  const args = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    `--user-data-dir=${profile}`,
    "--hide-scrollbars",
    `--window-size=${width},${height}`,
    "--virtual-time-budget=4000",
    `--screenshot=${file}`,
  ];
  if (theme === "dark") args.push("--force-dark-mode", "--blink-settings=preferredColorScheme=0");
  else args.push("--blink-settings=preferredColorScheme=1");
  args.push(url);
  // Asynchronous: the page is served by this same process.
  return new Promise((ok, fail) => {
    const child = spawn(chromium, args, { stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill("SIGKILL"), 60_000);
    child.on("close", (code) => {
      clearTimeout(timer);
      rmSync(profile, { recursive: true, force: true });
      if (code === 0 && existsSync(file)) ok();
      else fail(new Error(`chromium failed for ${url}:\n${stderr}`));
    });
  });
}

async function main() {
  const chromium = ensureChromium();
  run("npx", ["vite", "build", "--logLevel", "warn"]);
  run("npx", ["vite", "build", "-c", "vite.preview.config.ts", "--logLevel", "warn"]);
  mkdirSync(out, { recursive: true });
  const server = await serve();
  const { port } = server.address();
  try {
    for (const [name, height] of scenarios) {
      const scenario = name.replace(/-whole$/, "");
      for (const theme of themes) {
        const file = join(out, `${name}-${theme}${suffix}.png`);
        await shoot(chromium, `http://127.0.0.1:${port}/?scenario=${scenario}`, theme, file, height);
        console.log(`screenshots: ${file}`);
      }
    }
  } finally {
    server.close();
  }
}

main().catch((err) => {
  console.error(err.message ?? err);
  process.exit(1);
});
