// Sample records for looking at the screens without the native side.
import type { Handler } from "../bridge";
import type { StatusRecord, UpdateState } from "../types";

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

function base(record: StatusRecord, update: UpdateState = kUpdate): Record<string, Handler> {
  return {
    state: () => record,
    update_state: () => update,
    default_folder: () => "/home/anna/Документы/Работа/Проекты/2026/Клиенты и договоры/Ostrel",
    dialog_open: () => null,
  };
}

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

/** What to press once the screen is up, for scenarios that show a dialog. */
export const kPressAfterLoad: Record<string, string> = {
  "sync-dialog": "button.danger-text",
};
