// Sample records for looking at the screens without the native side.
import type { TabName } from "../app/tabMemory";
import type { Handler } from "../bridge";
import type { BackupRecord, BackupSource, SafeListing, StatusRecord, UpdateState } from "../types";

const kGuardDetail =
  "Синхронизация приостановлена. Если это не вы, отключите компьютер от сети: прежние версии файлов сохранены на диске. Если изменения ваши, нажмите «Продолжить».";

function status(over: Partial<StatusRecord>): StatusRecord {
  return {
    state: "idle",
    message: "Всё синхронизировано",
    detail: "",
    last_sync: "10:42",
    folder: "/home/anna/Ostrel",
    email: "anna@example.ru",
    name: "Анна Смирнова",
    server: "https://disk.ostrel.ru",
    pending: [],
    company: null,
    progress: null,
    ...over,
  };
}

const kUpdate: UpdateState = {
  current: "0.4.1",
  available: null,
  ready: false,
  installing: false,
  error: "",
  manual: false,
};

// The network's pause as the preview keeps it while the page is open.
const kNetworkPause = { pause: { onMetered: true, onBattery: false }, conditions: { metered: false, onBattery: false } };

function base(record: StatusRecord, update: UpdateState = kUpdate): Record<string, Handler> {
  return {
    state: () => record,
    update_state: () => update,
    default_folder: () => "/home/anna/Документы/Работа/Проекты/2026/Клиенты и договоры/Ostrel",
    dialog_open: () => null,
    autostart_state: () => ({ enabled: true }),
    set_autostart: (args) => ({ enabled: args.enabled }),
    notifications_state: () => ({ enabled: true }),
    set_notifications: (args) => ({ enabled: args.enabled }),
    transfers_state: () => ({ count: 8 }),
    set_transfers: (args) => ({ count: args.count }),
    network_state: () => ({
      proxy: { mode: "manual", kind: "http", host: "proxy.corp.local", port: 3128, user: "anna", passwordSet: true },
      limits: { uploadKiB: 2048, downloadKiB: null },
      ...kNetworkPause,
    }),
    set_network: (args) => {
      if (args.pause) Object.assign(kNetworkPause.pause, args.pause);
      const { password: _password, ...proxy } = (args.proxy ?? { mode: "manual" }) as Record<string, unknown>;
      const limits = (args.limits ?? { uploadKiB: 2048, downloadKiB: null }) as Record<string, unknown>;
      return { proxy: { kind: "http", host: "", port: 0, user: "", ...proxy, passwordSet: true }, limits, ...kNetworkPause };
    },
    activity: () => kActivity,
    open_folder: () => null,
    new_folders_state: () => ({ ask_large: true, ask_above_mb: 500, ask_all: false }),
    set_new_folders: () => null,
    folder_tree: (args) => kFolderTree[args.path as string] ?? [],
    include: () => null,
    exclude: () => null,
  };
}

const kFolderTree: Record<string, unknown[]> = {
  "": [
    { name: "Договоры 2025", path: "Договоры 2025", excluded: false, waiting: false, has_children: true },
    { name: "Отчёты", path: "Отчёты", excluded: false, waiting: false, has_children: false },
    { name: "Видео", path: "Видео", excluded: true, waiting: false, has_children: true },
    { name: "Файлы компании", path: "Файлы компании", excluded: false, waiting: false, has_children: true, company_root: true },
  ],
  "Договоры 2025": [
    { name: "Архив", path: "Договоры 2025/Архив", excluded: true, waiting: false, has_children: false },
    { name: "Подписанные", path: "Договоры 2025/Подписанные", excluded: false, waiting: false, has_children: false },
  ],
};

const kNow = Math.floor(Date.now() / 1000);
const kActivity = [
  { path: "Отчёты/Квартальный отчёт.xlsx", kind: "uploaded", direction: "to_disk", time: kNow - 40 },
  { path: "Файлы компании/Прайс-лист.pdf", kind: "downloaded", direction: "to_computer", time: kNow - 600 },
  { path: "Договоры 2025/Договор (конфликтная копия).docx", kind: "conflict_copy", direction: "local", time: kNow - 4000 },
  { path: "старое/фото.jpg", kind: "trashed", direction: "to_computer", time: kNow - 90000 },
];

const kPending = [
  { path: "Договоры 2025", kind: "folder" },
  { path: "Отчёты/Квартальный отчёт за третий квартал (окончательный).xlsx", kind: "file" },
  { path: "Файлы компании/Прайс-лист.pdf", kind: "file" },
  { path: "фото.jpg", kind: "file" },
];

export const kScenarios: Record<string, Record<string, Handler>> = {
  signin: base(status({ state: "login", message: "", folder: null, name: null, email: null, server: "" })),
  folder: base(status({ state: "setup", message: "", folder: null })),
  "sync-pending": base(
    status({
      message: "Есть удалённое на компьютере",
      company: "Ромашка",
      pending: kPending,
    }),
    { ...kUpdate, available: "0.4.2", ready: true },
  ),
  "sync-download": base(
    status({
      state: "syncing",
      message: "Синхронизация",
      detail: "Скачивание: Видео/Отпуск 2025/море.mp4",
      progress: { path: "Видео/Отпуск 2025/море.mp4", done: 734003200, total: 1288490188 },
    }),
  ),
  "sync-selective": base(
    status({
      waiting_folders: [{ path: "Съёмка 2026", name: "Съёмка 2026", size: 14.2 * 1024 ** 3 }],
      left_out: [
        { path: "Видео/монтаж/черновик.mp4", folder: "Видео" },
        { path: "Видео/заметки.txt", folder: "Видео" },
      ],
    }),
  ),
  "sync-warning": base(
    status({
      state: "warning",
      message: "Изменено сразу 137 файлов",
      detail: kGuardDetail,
      last_sync: "09:15",
    }),
  ),
};

kScenarios["sync-dialog"] = {
  ...base(status({ message: "Есть удалённое на компьютере", pending: kPending })),
  delete_remote: () => ({ id: "c1", state: "pending", required: ["password", "totp", "email"], done: ["password"] }),
};

const kGB = 1024 ** 3;
const kMB = 1024 ** 2;

function source(over: Partial<BackupSource>): BackupSource {
  return {
    id: 1,
    path: "/home/anna/Документы",
    name: "Документы",
    kind: "folder",
    every_hours: 1,
    remote_id: 101,
    last_ok: "сегодня в 10:05",
    files: 1284,
    bytes: 3.4 * kGB,
    gone: 0,
    state: "ok",
    message: "",
    ...over,
  };
}

const kBackup: BackupRecord = {
  device: "anna-thinkpad",
  detail: "Рабочий стол: Отчёты/Март.xlsx (3 из 12), 40%",
  sources: [
    source({}),
    source({
      id: 2,
      path: "/home/anna/Рабочий стол",
      name: "Рабочий стол",
      state: "running",
      files: 212,
      bytes: 640 * kMB,
      last_ok: "сегодня в 09:05",
    }),
    source({
      id: 3,
      path: "/home/anna/.wine/drive_c/users/anna/Documents/1C/Бухгалтерия предприятия",
      name: "Бухгалтерия предприятия",
      kind: "1c",
      every_hours: 24,
      state: "busy",
      files: 1,
      bytes: 1.2 * kGB,
      last_ok: "12.03 в 23:10",
    }),
    source({
      id: 4,
      path: "/home/anna/Проекты",
      name: "Проекты",
      every_hours: 4,
      state: "error",
      message: "Не скопировано файлов: 2. смета (копия).xlsx: Отказано в доступе",
      files: 3021,
      bytes: 18.7 * kGB,
      gone: 14,
      last_ok: "11.03 в 18:40",
    }),
    source({
      id: 5,
      path: "/home/anna/Изображения",
      name: "Изображения",
      state: "warning",
      message:
        "Изменено сразу 412 файлов. Копия этой папки приостановлена: если это не вы, проверьте компьютер на вирусы. Прежние версии на диске целы.",
      files: 22,
      bytes: 96 * kMB,
      last_ok: null,
    }),
    source({
      id: 6,
      path: "/mnt/archive/Архив",
      name: "Архив",
      state: "offline",
      message: "Нет связи с диском, повторим через 15 минут",
      files: 0,
      bytes: 0,
      last_ok: null,
    }),
    source({ id: 7, path: "/home/anna/Музыка", name: "Музыка", state: "waiting", files: 0, bytes: 0, last_ok: null }),
  ],
};

const kSuggestions = {
  folders: [
    { title: "Документы", path: "/home/anna/документы" },
    { title: "Рабочий стол", path: "/home/anna/Desktop" },
    { title: "Изображения", path: "/home/anna/Pictures" },
  ],
  bases: [
    { name: "Зарплата и кадры", path: "/home/anna/Documents/1C/ZUP", size: 734 * kMB },
    { name: "Торговля (старая)", path: "/mnt/archive/1C/Trade", size: null },
  ],
};

const kListing: SafeListing = {
  folder_id: 9,
  root_id: 1,
  path: [
    { id: 7, name: "Бухгалтерия" },
    { id: 9, name: "2026" },
  ],
  items: [
    { id: 21, kind: "folder", name: "Акты сверки", size: 0, stored_size: 0, updated_at: "" },
    { id: 22, kind: "folder", name: "Налоговая", size: 0, stored_size: 0, updated_at: "" },
    { id: 23, kind: "file", name: "Договор аренды офиса на Садовой, редакция от 14 марта.pdf", size: 2.4 * kMB, stored_size: 0, updated_at: "" },
    { id: 24, kind: "file", name: "Пароли от банков.kdbx", size: 48 * 1024, stored_size: 0, updated_at: "" },
    { id: 25, kind: "file", name: "скан паспорта.jpg", size: 1536, stored_size: 0, updated_at: "" },
  ],
};

const never = () => new Promise(() => {});

function safe(state: { enabled: boolean; open: boolean }, over: Record<string, Handler> = {}): Record<string, Handler> {
  return { ...base(status({})), safe_state: () => state, safe_list: () => kListing, ...over };
}

kScenarios.backup = { ...base(status({})), backup_state: () => kBackup, backup_suggestions: () => kSuggestions };
kScenarios["backup-empty"] = { ...base(status({})), backup_state: () => ({ ...kBackup, sources: [] }) };
kScenarios["backup-add"] = kScenarios.backup;
kScenarios["backup-remove"] = kScenarios.backup;
kScenarios["safe-setup"] = safe({ enabled: false, open: false });
kScenarios["safe-closed"] = safe({ enabled: true, open: false });
kScenarios["safe-open"] = safe({ enabled: true, open: true });
kScenarios["safe-busy"] = safe(
  { enabled: true, open: true },
  { dialog_open: () => ["/home/anna/Документы/Выписка.pdf", "/home/anna/Документы/Счёт 14.pdf"], safe_upload: never },
);

kScenarios["safe-rename"] = kScenarios["safe-open"];

/** The tab a scenario opens on. */
export const kTabOf: Record<string, TabName> = {
  backup: "backup",
  "backup-empty": "backup",
  "backup-add": "backup",
  "backup-remove": "backup",
  "safe-setup": "safe",
  "safe-closed": "safe",
  "safe-open": "safe",
  "safe-busy": "safe",
  "safe-rename": "safe",
};

/** What to press once the screen is up, for scenarios that show a dialog or a running operation. */
kScenarios.settings = base(status({}));
kScenarios["sync-tree"] = base(status({}));

export const kPressAfterLoad: Record<string, string> = {
  settings: '[aria-label="Настройки"]',
  "sync-dialog": "button.danger-text",
  "sync-tree": ".sync-tab > .actions > .btn:last-child",
  "backup-add": ".backup-tab > .actions > .btn",
  "backup-remove": ".source-card[data-state=error] .source-head .btn-icon",
  "safe-busy": ".safe-upload",
  "safe-rename": '.item-row[data-kind=file] [aria-label="Переименовать"]',
};
