// End to end: the desktop program in a real window under Xvfb, driven through
// WebKitWebDriver, against a running ostrel-devdisk and a real keyring. Run by
// tests/e2e/desktop, which prepares the display, the bus and the folders.
// Prints one line per check; exits non-zero when one fails.
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, openSync, readFileSync, realpathSync, unlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { promisify } from "node:util";
import { Session, waitFor } from "./webdriver.mjs";

const env = process.env;
const ostrel = env.OSTREL;
const devdisk = env.DEVDISK_URL;
const adminToken = env.ADMIN_TOKEN;
const shots = env.SCREENSHOTS;
const closeWindow = env.CLOSE_WINDOW;
const windowShot = env.WINDOW_SHOT;
const firstFrames = env.FIRST_FRAMES;
const folder = join(env.HOME, "Ostrel");
const autostartEntry = join(env.XDG_CONFIG_HOME || join(env.HOME, ".config"), "autostart", "ru.ostrel.desktop.desktop");
const demoEmail = "demo@ostrel.local";
const demoPassword = env.DEMO_PASSWORD;
const noticesFile = env.NOTICES;

const run = promisify(execFile);
let failures = 0;
const children = [];

async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
    return true;
  } catch (error) {
    failures++;
    console.log(`FAIL - ${name}: ${error.message}`);
    return false;
  }
}

function expect(condition, text) {
  if (!condition) throw new Error(text);
}

// What the window shows, taken from the X server (WebDriver's own screenshots wait for a
// compositor frame, which the program's non-composited view never makes).
async function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  await run(windowShot, [await windowId(), join(shots, `${name}.png`)]);
}

// --- Outside the page: devdisk, the control socket, X, the tray over D-Bus ---

async function admin(method, path, body, contentType = "application/json") {
  const response = await fetch(`${devdisk}${path}`, {
    method,
    headers: { Authorization: `Bearer ${adminToken}`, "Content-Type": contentType },
    body,
  });
  expect(response.ok, `devdisk ${method} ${path}: ${response.status}`);
  return response.json();
}

async function ctl(...args) {
  const { stdout } = await run(ostrel, ["ctl", ...args]);
  return JSON.parse(stdout);
}

// The X id of the program's window with `title`: by title and class, so not the tray's
// fallback icon. Null when there is none.
async function findWindow(title) {
  const { stdout } = await run("xwininfo", ["-root", "-tree"]);
  const line = stdout.split("\n").find((l) => l.includes(`"${title}": ("ostrel" "Ostrel")`));
  return line ? line.trim().split(/\s+/)[0] : null;
}

async function windowId() {
  const id = await findWindow("Ostrel");
  expect(id, "no window of the program");
  return id;
}

// Out of sight, as the window manager's close button puts it.
async function hideWindow() {
  await run(closeWindow, [await windowId()]);
  await waitFor("the window to be hidden", async () => (await mapState()) === "IsUnMapped");
}

async function mapState(id) {
  id ??= await windowId();
  const { stdout } = await run("xwininfo", ["-id", id]);
  return /Map State: (\w+)/.exec(stdout)[1];
}

async function dbus(...args) {
  const { stdout } = await run("gdbus", ["call", "--session", ...args]);
  return stdout;
}

// The bus name under which process `pid` publishes its tray item, and the item's menu.
async function trayOf(pid) {
  const names = (await dbus("-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
    "org.freedesktop.DBus.ListNames")).match(/':[0-9.]+'/g).map((n) => n.slice(1, -1));
  for (const name of names) {
    const owner = await dbus("-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
      "org.freedesktop.DBus.GetConnectionUnixProcessID", name).catch(() => "");
    if (!owner.includes(`uint32 ${pid},`)) continue;
    const menu = await dbus("-d", name, "-o", "/org/ayatana/NotificationItem/main/Menu", "-m",
      "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]").catch(() => null);
    if (menu) return { name, menu };
  }
  throw new Error(`no tray menu of process ${pid} on the bus`);
}

// What the tray item of process `pid` shows: its menu's labels (separators as "—", hidden
// items left out), id, title and icon.
async function trayLook(pid) {
  const tray = await trayOf(pid);
  const labels = [...tray.menu.matchAll(/\{([^{}]*)\}/g)]
    .map((m) => m[1])
    .filter((props) => !props.includes("'visible': <false>"))
    .map((props) => /'type': <'separator'>/.test(props) ? "—" : /'label': <'([^']*)'>/.exec(props)?.[1])
    .filter((label) => label !== undefined);
  const item = await dbus("-d", tray.name, "-o", "/org/ayatana/NotificationItem/main", "-m",
    "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem");
  const property = (key) => new RegExp(`'${key}': <'([^']*)'>`).exec(item)?.[1] ?? "";
  return { labels, id: property("Id"), title: property("Title"), icon: property("IconName") };
}

// Clicks the tray menu item with `label` of process `pid`, as a tray host does.
async function clickTray(pid, label) {
  const tray = await trayOf(pid);
  const item = [...tray.menu.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].find((m) => m[2] === label);
  expect(item, `no tray item "${label}" in ${tray.menu}`);
  await dbus("-d", tray.name, "-o", "/org/ayatana/NotificationItem/main/Menu", "-m",
    "com.canonical.dbusmenu.Event", "--", item[1], "clicked", "<int32 0>", "0");
}

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The child's exit code once it ends; an error when it runs past `seconds`.
function exited(child, seconds = 30) {
  return new Promise((resolve, reject) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve(child.exitCode);
    const timer = setTimeout(() => reject(new Error(`${child.spawnargs.join(" ")} still runs`)), seconds * 1000);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

// The program as a user starts it (not through WebDriver); its output goes to `log`.
function startProgram(log, ...args) {
  const child = spawn(ostrel, args, { stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  child.output = "";
  child.stdout.on("data", (d) => (child.output += d));
  child.stderr.on("data", (d) => (child.output += d));
  child.on("close", () => writeFileSync(log, child.output));
  return child;
}

// --- In the page ---

async function heading(session) {
  const h1 = await session.find("h1");
  return h1 ? h1.text() : null;
}

async function fill(session, label, text) {
  const input = await session.find(`label.field:nth-of-type(${await fieldIndex(session, label)}) input`);
  await input.clear();
  await input.type(text);
}

// The position of the field labelled `label` among the form's fields (1-based).
async function fieldIndex(session, label) {
  const index = await session.execute(
    `const fields = [...document.querySelectorAll("label.field")];
     return fields.findIndex((f) => f.querySelector(".field-label").textContent === arguments[0]) + 1;`,
    [label],
  );
  expect(index > 0, `no field "${label}"`);
  return index;
}

async function button(session, text) {
  const found = await session.findWithText("button", text);
  expect(found, `no button "${text}"`);
  return found;
}

// What a message to the host answers: {ok: result} or {err: text}.
function post(session, message) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.ipc.postMessage(arguments[0]).then(
       (ok) => done({ ok: ok === undefined ? null : ok }),
       (e) => done({ err: e instanceof Error ? e.message : String(e) }));`,
    [message],
  );
}

// A file put on the disk and synced into the folder: its node id and local path.
async function synced(name, content) {
  const { id } = await admin("GET", `/admin/accounts?email=${encodeURIComponent(demoEmail)}`);
  const put = await admin("PUT", `/admin/trees/personal/${id}/files?name=${encodeURIComponent(name)}`, content,
    "application/octet-stream");
  const local = join(folder, name);
  await ctl("sync_now");
  await waitFor(`${name} in the folder`, () => existsSync(local), 30);
  return { node: put.node_id, local };
}

// The synced file `node` at `local` is deleted on the disk: it leaves the folder, and no
// notification comes of it.
async function deletedOnTheDiskTellsNothing({ node, local }) {
  const before = notices().length;
  await admin("DELETE", `/admin/nodes/${node}`);
  await ctl("sync_now");
  await waitFor("the file gone", () => !existsSync(local), 30);
  await waitFor("the synced status", async () => (await ctl("state")).message === "Всё синхронизировано", 30);
  expect(notices().length === before, JSON.stringify(notices().slice(before)));
}

// What the desktop's notification service has received, in order.
function notices() {
  return readFileSync(noticesFile, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

async function clickNotice(id) {
  await dbus("-d", "org.freedesktop.Notifications", "-o", "/org/freedesktop/Notifications", "-m",
    "ru.ostrel.test.Notifications.Click", String(id), "default");
}

async function selectedTab(session) {
  const tab = await session.find('[role="tab"][aria-selected="true"]');
  return tab ? tab.text() : null;
}

// --- The checks ---

async function drivenByWebDriver() {
  const port = await freePort();
  // The program the driver starts writes here too.
  const log = openSync(join(env.WORK, "driver.log"), "w");
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", log, log] });
  children.push(driver);
  const driverUrl = `http://127.0.0.1:${port}`;
  await waitFor("WebKitWebDriver", () => fetch(`${driverUrl}/status`).then((r) => r.ok), 10);

  let session = null;
  let programPid = null;
  // A session whose program shows the UI; the program's process id.
  const startSession = async () => {
    session = await Session.start(driverUrl, {
      "webkitgtk:browserOptions": { binary: ostrel, args: ["--automation", "--server", devdisk] },
    });
    const { stdout } = await run("pgrep", ["-P", String(driver.pid)]);
    programPid = Number(stdout.trim().split("\n")[0]);
    expect(programPid > 0, "no program process under the driver");
  };
  // In front, as the tray's item brings it.
  const showWindow = async () => {
    await clickTray(programPid, "Открыть Ostrel");
    await waitFor("the window to be shown", async () => (await mapState()) === "IsViewable");
  };
  const endSession = async () => {
    await session.end();
    session = null;
    await waitFor("the program to end", async () => {
      const alive = await run("kill", ["-0", String(programPid)]).then(() => true, () => false);
      return !alive;
    }, 10);
    programPid = null;
  };
  try {
    await drivenChecks();
  } finally {
    // Whatever failed, the program the driver started must not outlive this part.
    if (session) await session.end().catch(() => {});
    if (programPid) await run("kill", ["-KILL", String(programPid)]).catch(() => {});
    driver.kill();
  }

  async function drivenChecks() {
  const started = await check("the program starts under WebDriver on the sign-in screen", async () => {
    await startSession();
    await waitFor("the sign-in screen", async () => (await heading(session)) === "Вход");
    await screenshot("01-sign-in");
  });
  if (!started) return;

  await check("the page comes from the program's own scheme under its content policy", async () => {
    const origin = await session.execute("return location.href;");
    expect(origin === "ostrel://app/index.html", `the page is ${origin}`);
    const fetched = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0] + "/api/v1/").then(() => done("fetched"), (e) => done("refused"));`,
      [devdisk],
    );
    expect(fetched === "refused", "the page could reach the network");
    const font = await session.execute(
      `return document.fonts.check("14px 'Montserrat Variable'") && getComputedStyle(document.body).fontFamily;`,
    );
    expect(String(font).includes("Montserrat"), `the page's font is ${font}`);
  });

  await check("the command channel answers with results and exact rejection texts", async () => {
    const unknown = await post(session, { cmd: "no_such_command", args: {} });
    expect(unknown.err === "Неизвестная команда: no_such_command", JSON.stringify(unknown));
    const badArgs = await post(session, { cmd: "dialog_open", args: { directory: "yes", multiple: false, title: "" } });
    expect(badArgs.err && badArgs.err.startsWith("Команда dialog_open: аргумент directory"), JSON.stringify(badArgs));
    const noCmd = await post(session, { args: {} });
    expect(noCmd.err === "Неверное сообщение: нужны cmd и args", JSON.stringify(noCmd));
    const folderAnswer = await post(session, { cmd: "default_folder", args: {} });
    expect(folderAnswer.ok === folder, JSON.stringify(folderAnswer));
  });

  await check("the page cannot be navigated away from the program", async () => {
    await session.execute(`location.href = arguments[0] + "/login";`, [devdisk]);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const origin = await session.execute("return location.href;");
    expect(origin === "ostrel://app/index.html", `the page went to ${origin}`);
  });

  await check("a rejected sign-in shows the host's Russian text", async () => {
    await (await button(session, "Другой адрес диска")).click();
    await fill(session, "Почта", demoEmail);
    await fill(session, "Пароль", demoPassword);
    await fill(session, "Адрес диска", "http://127.0.0.1.example.com");
    await (await button(session, "Войти")).click();
    await waitFor("the rejection text", async () =>
      (await session.pageText()).includes("Адрес диска должен начинаться с https://"));
    await screenshot("02-sign-in-refused");
  });

  await check("signing in with the demo account leads to the folder choice", async () => {
    await fill(session, "Адрес диска", devdisk);
    await (await button(session, "Войти")).click();
    await waitFor("the folder choice", async () => (await heading(session)) === "Папка на компьютере");
    const shown = await (await session.find('[data-testid="folder-path"]')).text();
    expect(shown === folder, `the folder shown is ${shown}`);
    await screenshot("03-folder-choice");
  });

  await check("the folder button opens the native dialog, and cancelling it changes nothing", async () => {
    await (await button(session, "Выбрать другую папку")).click();
    const dialog = await waitFor("the dialog", () => findWindow("Папка для Ostrel"));
    await waitFor("the dialog to show", async () => (await mapState(dialog)) === "IsViewable");
    await run(windowShot, [dialog, join(shots, "03b-folder-dialog.png")]);
    await run(closeWindow, [dialog]);
    await waitFor("the dialog to close", async () => !(await findWindow("Папка для Ostrel")));
    const shown = await (await session.find('[data-testid="folder-path"]')).text();
    expect(shown === folder, `the folder shown is ${shown}`);
    const text = await session.pageText();
    expect(!text.includes("Что-то пошло не так"), "the page shows an error");
  });

  await check("starting sync leads to the main screen", async () => {
    await (await button(session, "Начать синхронизацию")).click();
    await waitFor("the main screen", () => session.find('[role="tablist"]'));
    await screenshot("04-main-screen");
  });

  await check("a closed Safe is refused through the channel with its code beside its text", async () => {
    const closed = await post(session, { cmd: "safe_list", args: { folderId: null } });
    expect(closed.err && JSON.parse(closed.err).code === "safe_closed", JSON.stringify(closed));
    expect(JSON.parse(closed.err).text === "«Сейф» закрыт", JSON.stringify(closed));
  });

  await check("the first sign-in turns starting with the session on; the settings switch turns it off and on", async () => {
    expect(existsSync(autostartEntry), "no autostart entry after the first sign-in");
    expect(readFileSync(autostartEntry, "utf8").includes(`\nExec=${realpathSync(ostrel)} --background\n`),
      readFileSync(autostartEntry, "utf8"));
    // Once the program is removed, desktops skip the entry instead of starting what is gone.
    expect(readFileSync(autostartEntry, "utf8").includes(`\nTryExec=${realpathSync(ostrel)}\n`),
      readFileSync(autostartEntry, "utf8"));
    await run("desktop-file-validate", [autostartEntry]);
    await (await session.find('[aria-label="Настройки"]')).click();
    const checked = () => session.execute(`return document.querySelector('[role="switch"]').checked`);
    await waitFor("the switch on", async () => (await checked()) === true);
    await screenshot("04b-settings");
    await (await session.find('[role="switch"]')).click();
    await waitFor("the entry removed", async () => !existsSync(autostartEntry) && (await checked()) === false);
    await (await session.find('[role="switch"]')).click();
    await waitFor("the entry back", async () => existsSync(autostartEntry) && (await checked()) === true);
    await (await button(session, "Готово")).click();
    await waitFor("the settings closed", async () => !(await session.find('[role="dialog"]')));
  });

  await check("a file put on the disk appears in the folder and everything is synced", async () => {
    await waitFor("the first pass", async () => (await session.pageText()).includes("Всё синхронизировано"), 20);
    const { id } = await admin("GET", `/admin/accounts?email=${encodeURIComponent(demoEmail)}`);
    await admin("PUT", `/admin/trees/personal/${id}/files?name=${encodeURIComponent("с диска.txt")}`,
      "пришло с диска", "application/octet-stream");
    await (await button(session, "Проверить")).click();
    const arrived = join(folder, "с диска.txt");
    await waitFor("the file in the folder", () => existsSync(arrived) && readFileSync(arrived, "utf8") === "пришло с диска", 20);
    await waitFor("the synced status", async () => (await session.pageText()).includes("Всё синхронизировано"), 20);
    await screenshot("05-synced");
  });

  await check("the folder tree reads the disk's folders, and a folder unticked there is left out", async () => {
    const { id } = await admin("GET", `/admin/accounts?email=${encodeURIComponent(demoEmail)}`);
    const made = await admin("POST", `/admin/trees/personal/${id}/folders`,
      JSON.stringify({ name: "Архив", parent_id: null }), "application/json");
    await admin("PUT", `/admin/trees/personal/${id}/files?parent_id=${made.id}&name=old.txt`,
      "старое", "application/octet-stream");
    await (await button(session, "Проверить")).click();
    const old = join(folder, "Архив", "old.txt");
    await waitFor("the folder in the folder", () => existsSync(old), 20);
    await (await button(session, "Выборочная синхронизация")).click();
    const box = `[...document.querySelectorAll('.tree-name')].find((l) => l.textContent === "Архив")?.querySelector("input")`;
    await waitFor("the tree's top level", async () => (await session.execute(`return !!(${box})`)) === true, 10);
    await session.execute(`${box}.click()`);
    await screenshot("05b-folder-tree");
    await (await button(session, "Сохранить")).click();
    await waitFor("the tree closed", async () => !(await session.find('[role="dialog"]')));
    await waitFor("the folder's file in the trash", () => !existsSync(old), 20);
    const excluded = await ctl("excluded");
    expect(JSON.stringify(excluded.folders) === JSON.stringify([{ path: "Архив", local_path: "Архив" }]),
      JSON.stringify(excluded));
    await ctl("include", JSON.stringify({ paths: ["Архив"] }));
    await waitFor("the folder back", () => existsSync(old), 20);
    await waitFor("the synced status", async () => (await session.pageText()).includes("Всё синхронизировано"), 20);
  });

  await check("the control socket drives the running window and both hear the events", async () => {
    const state = await ctl("state");
    expect(state.email === demoEmail && state.folder === folder, JSON.stringify(state));
    const events = spawn(ostrel, ["ctl", "--events"], { stdio: ["ignore", "pipe", "ignore"] });
    children.push(events);
    let streamed = "";
    events.stdout.on("data", (d) => (streamed += d));
    await new Promise((resolve) => setTimeout(resolve, 300));
    await ctl("pause", JSON.stringify({ paused: true }));
    await waitFor("the paused status in the page", async () => (await session.pageText()).includes("Продолжить"));
    await waitFor("the status event on the socket", () => streamed.includes('"paused"'));
    await screenshot("06-paused");
    await ctl("pause", JSON.stringify({ paused: false }));
    events.kill();
  });

  await check("the tray shows the state, the application's icons and the menu, in order", async () => {
    const tray = await waitFor("the synced state in the tray", async () => {
      const look = await trayLook(programPid);
      return look.labels[0] === "Всё синхронизировано" && look;
    }, 20);
    expect(JSON.stringify(tray.labels) === JSON.stringify(["Всё синхронизировано", "—", "Открыть Ostrel",
      "Открыть папку", "Диск в браузере", "Приостановить", "—", "Выйти из программы"]), `the menu is ${tray.labels}`);
    expect(tray.id === "main" && tray.title === "Ostrel: Всё синхронизировано", JSON.stringify(tray));
    // Run from the build tree, not installed: the icon goes by its file.
    expect(tray.icon.endsWith("/ru.ostrel.desktop-synced.png") && existsSync(tray.icon), tray.icon);
  });

  await check("the tray follows the state: syncing, paused, offline, synced again", async () => {
    const iconOf = async () => (await trayLook(programPid)).icon.replace(/^.*\/ru\.ostrel\.desktop-|\.png$/g, "");
    // Syncing: a download held back by the disk.
    await admin("POST", "/admin/faults", JSON.stringify({
      path: "/api/v1/nodes/*/download", action: "delay", delay_ms: 4000, times: 1,
    }));
    const { id } = await admin("GET", `/admin/accounts?email=${encodeURIComponent(demoEmail)}`);
    await admin("PUT", `/admin/trees/personal/${id}/files?name=tray.txt`, "в трее", "application/octet-stream");
    await ctl("sync_now");
    await waitFor("the syncing icon", async () => (await iconOf()) === "syncing", 20);
    await waitFor("the synced icon", async () => (await iconOf()) === "synced", 30);
    // Paused from the tray's own item, and resumed from it.
    await clickTray(programPid, "Приостановить");
    await waitFor("the paused icon", async () => (await iconOf()) === "paused" &&
      (await trayLook(programPid)).labels.includes("Продолжить"), 20);
    await clickTray(programPid, "Продолжить");
    await waitFor("the synced icon after resuming", async () => (await iconOf()) === "synced", 30);
    // Offline: every call to the disk cut off.
    await admin("POST", "/admin/faults", JSON.stringify({ path: "/api/v1/*", action: "cut", times: 100000 }));
    await ctl("sync_now");
    await waitFor("the offline icon", async () => (await iconOf()) === "offline", 30);
    const offline = await trayLook(programPid);
    expect(offline.title.startsWith("Ostrel: ") && offline.labels[0] !== "Всё синхронизировано", JSON.stringify(offline));
    await admin("DELETE", "/admin/faults");
    await ctl("sync_now");
    await waitFor("the synced icon once the disk answers", async () => (await iconOf()) === "synced", 40);
  });

  await check("with the window in front a file deleted on the disk sends no notification: the page shows it", async () => {
    await showWindow();
    await deletedOnTheDiskTellsNothing(await synced("seen.txt", "на виду"));
  });

  await check("a file deleted on the disk goes to the trash, a notification says so, and a click on it opens the sync tab", async () => {
    const { node, local } = await synced("notice.txt", "до корзины");
    await (await session.findWithText('[role="tab"]', "Сейф")).click();
    await waitFor("the Safe tab", async () => (await selectedTab(session)) === "Сейф");
    await hideWindow();
    const before = notices().length;
    await admin("DELETE", `/admin/nodes/${node}`);
    await ctl("sync_now");
    const notice = await waitFor("the notice", () => notices().slice(before).find((n) => n.summary === "Удалено на диске"), 30);
    expect(notice.body === "1 файл удалён на диске и перемещён в корзину", JSON.stringify(notice));
    expect(notice.actions.includes("default") && notice.desktop_entry === "ru.ostrel.desktop", JSON.stringify(notice));
    expect(!existsSync(local), "the file is still in the folder");
    await clickNotice(notice.id);
    await waitFor("the window to be shown", async () => (await mapState()) === "IsViewable");
    await waitFor("the sync tab", async () => (await selectedTab(session)) === "Синхронизация");
  });

  await check("with notifications turned off the same event shows none", async () => {
    const { node, local } = await synced("quiet.txt", "тихо");
    await hideWindow();
    const off = await ctl("set_notifications", JSON.stringify({ enabled: false }));
    expect(off.enabled === false, JSON.stringify(off));
    await deletedOnTheDiskTellsNothing({ node, local });
    await ctl("set_notifications", JSON.stringify({ enabled: true }));
    await showWindow();
  });

  await check("closing the window hides it", async () => {
    await (await session.findWithText('[role="tab"]', "Резервная копия")).click();
    await waitFor("the backup tab", async () => (await selectedTab(session)) === "Резервная копия");
    await screenshot("07-backup-tab");
    await run(closeWindow, [await windowId()]);
    await waitFor("the window to be hidden", async () => (await mapState()) === "IsUnMapped");
    const visibility = await session.execute("return document.visibilityState;");
    expect(visibility === "hidden", `the page is ${visibility}`);
  });

  await check("the tray's open item shows the window again with the same tab", async () => {
    await clickTray(programPid, "Открыть Ostrel");
    await waitFor("the window to be shown", async () => (await mapState()) === "IsViewable");
    const tab = await selectedTab(session);
    expect(tab === "Резервная копия", `the selected tab is ${tab}`);
    await screenshot("08-back-from-tray");
  });

  await check("show_window from the file manager's menu brings the hidden window back at the tab it names", async () => {
    await run(closeWindow, [await windowId()]);
    await waitFor("the window to be hidden", async () => (await mapState()) === "IsUnMapped");
    await ctl("show_window", JSON.stringify({ tab: "sync" }));
    await waitFor("the window to be shown", async () => (await mapState()) === "IsViewable");
    await waitFor("the sync tab", async () => (await selectedTab(session)) === "Синхронизация");
    // Back where the user left it: the restart below expects that tab.
    await ctl("show_window", JSON.stringify({ tab: "backup" }));
    await waitFor("the backup tab", async () => (await selectedTab(session)) === "Резервная копия");
  });

  await check("ending the WebDriver session ends the program", endSession);

  await check("a restart keeps the chosen tab in the data directory's storage", async () => {
    // As if the last run had been an older version: this start follows an update.
    const stateDb = join(env.XDG_DATA_HOME, "ru.ostrel.desktop", "state.db");
    await run("sqlite3", [stateDb, "UPDATE config SET value = '0.0.1' WHERE key = 'last_version'"]);
    const before = notices().length;
    await startSession();
    await waitFor("the main screen", () => session.find('[role="tablist"]'));
    const tab = await selectedTab(session);
    expect(tab === "Резервная копия", `the selected tab is ${tab}`);
    const storage = join(env.XDG_DATA_HOME, "ru.ostrel.desktop", "webview", "localstorage");
    expect(existsSync(storage), `no ${storage}`);
    const { stdout: version } = await run(ostrel, ["--version"]);
    const updated = await waitFor("the update notice", () => notices().slice(before).find((n) => n.summary.startsWith("Ostrel обновлён")));
    expect(version.includes(updated.summary.replace("Ostrel обновлён до версии ", "")), `${updated.summary} / ${version}`);
    await endSession();
  });
  }
}

async function startedByTheUser() {
  let first = null;
  await check("started again, the program opens its window signed in, painted from its first picture", async () => {
    const watching = run(firstFrames, ["40"]);
    first = startProgram(join(env.WORK, "first.log"));
    const frames = JSON.parse((await watching).stdout);
    expect(frames.shown, "the window never showed the UI");
    expect(frames.foreign === 0, `${frames.foreign} picture(s) of the window were neither the page nor its background`);
    await waitFor("the window", async () => (await mapState()) === "IsViewable", 20);
    await waitFor("the control socket", async () => (await ctl("state")).email === demoEmail, 20);
  });
  if (!first) return;

  await check("a second start shows the hidden window instead of starting another engine", async () => {
    await run(closeWindow, [await windowId()]);
    await waitFor("the window to be hidden", async () => (await mapState()) === "IsUnMapped");
    const second = startProgram(join(env.WORK, "second.log"));
    const code = await exited(second);
    expect(code === 0, `the second start ended with ${code}: ${second.output}`);
    expect(!second.output.includes("работает"), `the second start ran its own start-up: ${second.output}`);
    await waitFor("the window to be shown", async () => (await mapState()) === "IsViewable");
    expect(first.exitCode === null, "the first program ended");
  });

  await check("a headless start beside the window is refused with a clear text", async () => {
    const headless = startProgram(join(env.WORK, "headless.log"), "--headless");
    const code = await exited(headless);
    expect(code === 1 && headless.output.includes("запуск Ostrel: Ostrel уже запущен"), `${code}: ${headless.output}`);
  });

  await check("quit from the tray ends the program with 0 while a download hangs", async () => {
    await admin("POST", "/admin/faults", JSON.stringify({
      path: "/api/v1/nodes/*/download", action: "delay", delay_ms: 60000, times: 1,
    }));
    const downloads = async () => (await admin("GET", "/admin/counters"))["GET /nodes/{}/download"] ?? 0;
    const before = await downloads();
    const { id } = await admin("GET", `/admin/accounts?email=${encodeURIComponent(demoEmail)}`);
    await admin("PUT", `/admin/trees/personal/${id}/files?name=slow.bin`, "медленно", "application/octet-stream");
    await ctl("sync_now");
    await waitFor("the download to start", async () => (await downloads()) > before, 20);
    const asked = Date.now();
    await clickTray(first.pid, "Выйти из программы");
    const code = await exited(first);
    const seconds = (Date.now() - asked) / 1000;
    expect(code === 0, `exit code ${code}`);
    console.log(`# quit took ${seconds.toFixed(2)} s with a download hanging`);
    expect(seconds < 20, "the program waited for the download");
    await admin("DELETE", "/admin/faults");
  });

  await check("the next start repeats the broken-off download", async () => {
    const again = startProgram(join(env.WORK, "again.log"));
    await waitFor("the control socket", async () => (await ctl("state")).email === demoEmail, 20);
    const arrived = join(folder, "slow.bin");
    await waitFor("the file", () => existsSync(arrived) && readFileSync(arrived, "utf8") === "медленно", 30);
    again.kill("SIGTERM");
    expect((await exited(again)) === 0, "SIGTERM did not end the program with 0");
  });
}

// As the autostart entry starts it at login: the tray and the core, no window until asked.
async function startedWithTheSession() {
  await check("started in the background, the window stays hidden until the program is started again", async () => {
    const hidden = async () => {
      const id = await findWindow("Ostrel");
      return id === null || (await mapState(id)) !== "IsViewable";
    };
    const background = startProgram(join(env.WORK, "background.log"), "--background");
    await waitFor("the control socket", async () => (await ctl("state")).email === demoEmail, 20);
    await waitFor("the tray", () => trayOf(background.pid), 20);
    expect(await hidden(), "the window was shown at a background start");
    const again = startProgram(join(env.WORK, "background-again.log"), "--background");
    expect((await exited(again)) === 0, `a second background start: ${again.output}`);
    expect(await hidden(), "a second background start showed the window");
    const opened = startProgram(join(env.WORK, "opened.log"));
    expect((await exited(opened)) === 0, `the start that opens the window: ${opened.output}`);
    await waitFor("the window to be shown", async () => (await mapState()) === "IsViewable");
    background.kill("SIGTERM");
    expect((await exited(background)) === 0, "SIGTERM did not end the program with 0");
  });
}

// A deletion on this computer waits for the user's decision across starts; it is told once.
async function toldOnceAcrossStarts() {
  await check("a deletion on this computer left undecided is told at one start, not at every start", async () => {
    const deleted = join(folder, "slow.bin");
    expect(existsSync(deleted), "no synced slow.bin to delete");
    unlinkSync(deleted);
    const told = () => notices().filter((n) => n.summary === "Удалено на компьютере").length;
    const before = told();
    for (let start = 0; start < 2; start += 1) {
      const background = startProgram(join(env.WORK, `pending-${start}.log`), "--background");
      await waitFor("the pending list", async () => (await ctl("state")).pending.some((p) => p.path === "slow.bin"), 30);
      if (start === 0) await waitFor("the notice", () => told() > before, 10);
      // What a start would tell arrives right after the status that carries the list.
      await new Promise((done) => setTimeout(done, 2000));
      if (start === 1) {
        await ctl("restore", JSON.stringify({ paths: ["slow.bin"] }));
        await waitFor("the file back", () => existsSync(deleted), 30);
      }
      background.kill("SIGTERM");
      expect((await exited(background)) === 0, "SIGTERM did not end the program with 0");
    }
    expect(told() === before + 1, JSON.stringify(notices().slice(-3)));
  });
}

try {
  await drivenByWebDriver();
  await startedByTheUser();
  await startedWithTheSession();
  await toldOnceAcrossStarts();
} finally {
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
}
if (failures) {
  console.log(`${failures} desktop check(s) failed`);
  process.exit(1);
}
console.log("all desktop checks passed");
