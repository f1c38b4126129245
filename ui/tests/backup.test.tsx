import { act, fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { BackupTab } from "../src/backup/BackupTab";
import type { Handler } from "../src/bridge";
import type { BackupRecord, BackupSource, Suggestions } from "../src/types";
import { deferred, frameDouble, renderWith } from "./helpers";

function source(over: Partial<BackupSource> = {}): BackupSource {
  return {
    id: 7,
    path: "/home/u/Документы",
    name: "Документы",
    kind: "folder",
    every_hours: 1,
    remote_id: 70,
    last_ok: null,
    files: 0,
    bytes: 0,
    gone: 0,
    state: "ok",
    message: "",
    ...over,
  };
}

function backupRecord(sources: BackupSource[], over: Partial<BackupRecord> = {}): BackupRecord {
  return { device: "anna-pc", sources, detail: "", ...over };
}

const kNoop: Handler = () => null;

function renderTab(record: BackupRecord | Promise<BackupRecord>, handlers: Record<string, Handler> = {}) {
  const bridge = frameDouble({
    backup_state: () => record,
    backup_run: kNoop,
    backup_every: kNoop,
    backup_allow: kNoop,
    backup_open: kNoop,
    backup_remove: kNoop,
    ...handlers,
  });
  renderWith(bridge, <BackupTab />);
  return bridge;
}

async function renderCard(over: Partial<BackupSource>, recordOver: Partial<BackupRecord> = {}) {
  const bridge = renderTab(backupRecord([source(over)], recordOver));
  const card = await screen.findByRole("region", { name: over.name ?? "Документы" });
  return { bridge, card };
}

const stateLine = (card: HTMLElement) => card.querySelector(".source-state") as HTMLElement;
const button = (name: string, within_: HTMLElement = document.body) =>
  within(within_).getByRole("button", { name }) as HTMLButtonElement;
const footer = (device: string) =>
  `Копия только добавляет: удаление на компьютере не удаляет файлы на диске, а прежние версии хранятся 30 дней. На диске копия лежит в папке «Резервные копии компьютеров / ${device}».`;

describe("backup tab", () => {
  it("shows nothing until the first record, then the empty card with the footer", async () => {
    const answer = deferred<BackupRecord>();
    const bridge = renderTab(answer.promise);
    expect(document.querySelector(".tab-content")!.textContent).toBe("");
    await act(async () => answer.resolve(backupRecord([], { device: "бух-1" })));
    expect(screen.getByRole("heading", { name: "Резервная копия компьютера" })).toBeTruthy();
    expect(screen.getByText(footer("бух-1"))).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Копировать всё" })).toBeNull();
    expect(bridge.callsOf("backup_state")).toEqual([{}]);
  });

  it("redraws from every backup event and stops listening when gone", async () => {
    const bridge = frameDouble({ backup_state: () => backupRecord([]) });
    const { unmount } = renderWith(bridge, <BackupTab />);
    await screen.findByText("Выбрать, что копировать");
    act(() =>
      bridge.emit("backup", backupRecord([source({ state: "running" })], { detail: "Документы: a.txt (1 из 2)" })),
    );
    expect(screen.getByText("Документы: a.txt (1 из 2)")).toBeTruthy();
    act(() =>
      bridge.emit("backup", backupRecord([source({ state: "running" })], { detail: "Документы: b.txt (2 из 2), 40%" })),
    );
    expect(screen.getByText("Документы: b.txt (2 из 2), 40%")).toBeTruthy();
    expect(screen.getByText(footer("anna-pc"))).toBeTruthy();
    act(() => unmount());
    expect(bridge.listenerCount("backup")).toBe(0);
  });

  it("shows a list it could not read as an error, never as no sources", async () => {
    const failed = { ...backupRecord([]), error: "список копий: no such table: backup_sources" };
    const bridge = frameDouble({ backup_state: () => failed });
    renderWith(bridge, <BackupTab />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("Не удалось прочитать список папок копии");
    expect(alert.textContent).toContain("no such table: backup_sources");
    expect(screen.queryByText("Выбрать, что копировать")).toBeNull();
    expect(screen.queryByRole("button", { name: "Добавить папку" })).toBeNull();
    act(() => bridge.emit("backup", backupRecord([source()])));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("region", { name: "Документы" })).toBeTruthy();
  });

  it("lists the cards in the record's order", async () => {
    renderTab(backupRecord([source({ id: 2, name: "Б" }), source({ id: 1, name: "А" })]));
    await screen.findByRole("region", { name: "Б" });
    expect([...document.querySelectorAll(".source-name")].map((n) => n.textContent)).toEqual(["Б", "А"]);
  });
});

describe("source card state line", () => {
  it.each<[string, Partial<BackupSource>, string, string]>([
    ["a busy 1C base", { state: "busy", kind: "1c", last_ok: "сегодня в 09:00" }, "Ждёт выхода из 1С · последняя сегодня в 09:00", "warn"],
    ["a busy folder", { state: "busy", kind: "folder" }, "Часть файлов занята", "warn"],
    ["running without detail", { state: "running", last_ok: "сегодня в 09:00" }, "Копируется", "busy"],
    ["waiting", { state: "waiting" }, "Ждёт первой копии", "neutral"],
    ["ok with a last copy", { state: "ok", last_ok: "01.03 в 14:05" }, "Копия сделана · последняя 01.03 в 14:05", "ok"],
    ["offline", { state: "offline" }, "Нет связи с диском", "warn"],
    ["error", { state: "error" }, "Не всё скопировано", "danger"],
    ["warning", { state: "warning" }, "Копия приостановлена", "danger"],
  ])("%s", async (_name, over, text, tone) => {
    const { card } = await renderCard(over);
    expect(stateLine(card).textContent).toBe(text);
    expect(stateLine(card).dataset.tone).toBe(tone);
  });

  it("a running source shows the record's detail instead of its title, and no last copy", async () => {
    const { card } = await renderCard(
      { state: "running", last_ok: "сегодня в 09:00" },
      { detail: "Документы: Отчёты/Март.xlsx (3 из 12), 40%" },
    );
    expect(stateLine(card).textContent).toBe("Документы: Отчёты/Март.xlsx (3 из 12), 40%");
    expect(stateLine(card).querySelector("svg")!.getAttribute("class")).toContain("spin");
  });

  it("only the danger tone colours the title", async () => {
    const { card } = await renderCard({ state: "error" });
    expect(card.querySelector(".source-state-title")!.classList.contains("tone-text")).toBe(true);
    const { card: okCard } = await renderCard({ id: 8, name: "Другая", state: "ok" });
    expect(okCard.querySelector(".source-state-title")!.classList.contains("tone-text")).toBe(false);
  });
});

describe("source card content", () => {
  it.each([
    [1, "файл"],
    [3, "файла"],
    [5, "файлов"],
    [11, "файлов"],
    [21, "файл"],
    [22, "файла"],
  ])("%i files read «%s»", async (files, word) => {
    await renderCard({ files, bytes: 1536 });
    expect(screen.getByText(`В копии ${files} ${word}, 1,5 КБ`)).toBeTruthy();
  });

  it("names what is kept on the disk only when something is gone", async () => {
    const { card } = await renderCard({ files: 5, bytes: 500, gone: 0 });
    expect(card.textContent).not.toContain("удалено на компьютере");
    await renderCard({ id: 8, name: "Другая", files: 5, bytes: 500, gone: 3 });
    expect(screen.getByText("В копии 5 файлов, 500 Б · удалено на компьютере, но сохранено на диске: 3")).toBeTruthy();
  });

  it("shows the message box only with a message, and the name and path with their tooltips", async () => {
    const { card } = await renderCard({ message: "Папка недоступна: отключён диск или папку переместили" });
    expect(card.querySelector(".message-box")!.textContent).toBe("Папка недоступна: отключён диск или папку переместили");
    expect(within(card).getByTitle("/home/u/Документы")).toBeTruthy();
    expect(within(card).getByTitle("Документы")).toBeTruthy();
    const { card: quiet } = await renderCard({ id: 8, name: "Другая", message: "" });
    expect(quiet.querySelector(".message-box")).toBeNull();
  });

  it.each([
    ["folder", "lucide-folder"],
    ["1c", "lucide-database"],
  ])("a %s source has its kind's icon", async (kind, iconClass) => {
    const { card } = await renderCard({ kind });
    expect(card.querySelector(".source-kind")!.getAttribute("class")).toContain(iconClass);
  });
});

describe("source card buttons", () => {
  it("Копировать всё sends id null, Сейчас the card's id", async () => {
    const { bridge, card } = await renderCard({ id: 42 });
    fireEvent.click(button("Сейчас", card));
    fireEvent.click(button("Копировать всё"));
    expect(bridge.callsOf("backup_run")).toEqual([{ id: 42 }, { id: null }]);
    expect(button("Сейчас", card).title).toBe("Скопировать сейчас");
  });

  it("Сейчас is disabled only while running", async () => {
    const { card } = await renderCard({ state: "running" });
    expect(button("Сейчас", card).disabled).toBe(true);
    const { card: waiting } = await renderCard({ id: 8, name: "Другая", state: "waiting" });
    expect(button("Сейчас", waiting).disabled).toBe(false);
  });

  it("open the copy on the disk and the folder on the computer", async () => {
    const { bridge, card } = await renderCard({ id: 3 });
    fireEvent.click(button("Копия на диске", card));
    fireEvent.click(button("Папка на компьютере", card));
    expect(bridge.callsOf("backup_open")).toEqual([
      { id: 3, remote: true },
      { id: 3, remote: false },
    ]);
  });

  it("says beside its buttons why the copy or the folder could not be opened", async () => {
    renderTab(backupRecord([source({ id: 3 })]), {
      backup_open: (args) => {
        throw args.remote ? "нет браузера" : "Папка не найдена";
      },
    });
    const card = await screen.findByRole("region", { name: "Документы" });
    fireEvent.click(button("Копия на диске", card));
    await waitFor(() =>
      expect(within(card).getByRole("alert").textContent).toBe("Не удалось открыть браузер: нет браузера"),
    );
    fireEvent.click(button("Папка на компьютере", card));
    await waitFor(() =>
      expect(within(card).getByRole("alert").textContent).toBe("Не удалось открыть папку: Папка не найдена"),
    );
  });

  it("the mass-change button exists only in the warning state and allows that source", async () => {
    const { card } = await renderCard({ state: "error" });
    expect(within(card).queryByRole("button", { name: "Это мои изменения, продолжить" })).toBeNull();
    const { bridge, card: warned } = await renderCard({ id: 9, name: "Другая", state: "warning" });
    fireEvent.click(button("Это мои изменения, продолжить", warned));
    expect(bridge.callsOf("backup_allow")).toEqual([{ id: 9 }]);
  });

  it("the interval shows the record's value: a choice is sent, and shown once a record carries it", async () => {
    const bridge = renderTab(backupRecord([source({ id: 5, every_hours: 1 })]));
    const select = (await screen.findByRole("combobox", { name: "Как часто копировать" })) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["1", "Каждый час"],
      ["4", "Раз в 4 часа"],
      ["24", "Раз в сутки"],
    ]);
    expect(select.value).toBe("1");
    fireEvent.change(select, { target: { value: "4" } });
    expect(bridge.callsOf("backup_every")).toEqual([{ id: 5, hours: 4 }]);
    expect(select.value).toBe("1");
    act(() => bridge.emit("backup", backupRecord([source({ id: 5, every_hours: 4 })])));
    expect(select.value).toBe("4");
  });
});

describe("removal question", () => {
  const question = "Больше не копировать «Документы»?";

  it("Отмена closes it without removing", async () => {
    const { bridge, card } = await renderCard({});
    fireEvent.click(button("Убрать из копии", card));
    const dialog = screen.getByRole("dialog", { name: question });
    expect(
      within(dialog).getByText(
        "Новые изменения перестанут попадать на диск. Уже сделанная копия останется на диске, удалить её можно в браузере с подтверждениями.",
      ),
    ).toBeTruthy();
    fireEvent.click(button("Отмена", dialog));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.callsOf("backup_remove")).toEqual([]);
  });

  it("Не копировать removes the source and stays until the record no longer lists it", async () => {
    const other = source({ id: 8, name: "Другая", path: "/home/u/Другая" });
    const bridge = renderTab(backupRecord([source({ id: 7 }), other]));
    const card = await screen.findByRole("region", { name: "Документы" });
    fireEvent.click(button("Убрать из копии", card));
    fireEvent.click(button("Не копировать", screen.getByRole("dialog")));
    expect(bridge.callsOf("backup_remove")).toEqual([{ id: 7 }]);
    expect(screen.getByRole("dialog", { name: question })).toBeTruthy();
    act(() => bridge.emit("backup", backupRecord([other])));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("region", { name: "Документы" })).toBeNull();
  });
});

describe("add dialog", () => {
  const suggestions: Suggestions = {
    folders: [
      { title: "Документы", path: "/HOME/U/документы" },
      { title: "Рабочий стол", path: "/home/u/Desktop" },
    ],
    bases: [
      { name: "Бухгалтерия", path: "/home/u/1C/Buh", size: 1536 },
      { name: "Старая", path: "/home/u/1C/Old", size: null },
    ],
  };

  async function openDialog(sources: BackupSource[], handlers: Record<string, Handler> = {}) {
    const bridge = renderTab(backupRecord(sources), {
      backup_suggestions: () => suggestions,
      backup_add: kNoop,
      ...handlers,
    });
    fireEvent.click(await screen.findByRole("button", { name: sources.length ? "Добавить папку" : "Выбрать, что копировать" }));
    const dialog = screen.getByRole("dialog", { name: "Что копировать" });
    return { bridge, dialog };
  }

  const pick = (dialog: HTMLElement, title: string) =>
    within(dialog).getByRole("button", { name: new RegExp(`^${title}`) }) as HTMLButtonElement;

  it("waits for the suggestions, then drops those already copied whatever their letter case", async () => {
    const answer = deferred<Suggestions>();
    const { dialog } = await openDialog([source({ path: "/home/u/Документы" })], {
      backup_suggestions: () => answer.promise,
    });
    expect(within(dialog).getByText("Ищем папки и базы 1С…")).toBeTruthy();
    await act(async () => answer.resolve(suggestions));
    expect(within(dialog).queryByText("Ищем папки и базы 1С…")).toBeNull();
    expect(within(dialog).queryByRole("button", { name: /^Документы/ })).toBeNull();
    expect(pick(dialog, "Рабочий стол")).toBeTruthy();
  });

  it("shows bases with their size, or that the base file was not found, and the note", async () => {
    const { dialog } = await openDialog([]);
    await within(dialog).findByText("Базы 1С на этом компьютере");
    expect(within(dialog).getByText("1,5 КБ · /home/u/1C/Buh")).toBeTruthy();
    expect(within(dialog).getByText("файл базы не найден · /home/u/1C/Old")).toBeTruthy();
    expect(within(dialog).getByText(/^Базу 1С нельзя честно скопировать/)).toBeTruthy();
  });

  it("has no base heading when every base is already copied", async () => {
    const { dialog } = await openDialog([
      source({ id: 1, path: "/home/u/1c/buh", kind: "1c" }),
      source({ id: 2, path: "/home/u/1C/Old", kind: "1c", name: "Старая" }),
    ]);
    await within(dialog).findByText("Рабочий стол");
    expect(within(dialog).queryByText("Базы 1С на этом компьютере")).toBeNull();
    expect(within(dialog).queryByText(/^Базу 1С нельзя/)).toBeNull();
  });

  it.each<[string, string, Record<string, unknown>]>([
    ["a folder", "Рабочий стол", { path: "/home/u/Desktop", kind: "folder", name: "Рабочий стол" }],
    ["a base", "Старая", { path: "/home/u/1C/Old", kind: "1c", name: "Старая" }],
  ])("adds %s under its name and closes", async (_what, title, args) => {
    const { bridge, dialog } = await openDialog([]);
    await within(dialog).findByText(title);
    fireEvent.click(pick(dialog, title));
    expect(bridge.callsOf("backup_add")).toEqual([args]);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("a rejected add keeps the dialog open with its text, and the buttons come back", async () => {
    const answer = deferred<null>();
    const { dialog } = await openDialog([], { backup_add: () => answer.promise });
    await within(dialog).findByText("Рабочий стол");
    fireEvent.click(pick(dialog, "Рабочий стол"));
    expect(pick(dialog, "Рабочий стол").disabled).toBe(true);
    expect(pick(dialog, "Старая").disabled).toBe(true);
    expect(button("Другая папка…", dialog).disabled).toBe(true);
    await act(async () => answer.reject("Эта папка внутри папки синхронизации и уже есть на диске"));
    expect(within(dialog).getByRole("alert").textContent).toBe("Эта папка внутри папки синхронизации и уже есть на диске");
    expect(screen.getByRole("dialog")).toBe(dialog);
    expect(pick(dialog, "Рабочий стол").disabled).toBe(false);
    expect(button("Другая папка…", dialog).disabled).toBe(false);
  });

  it("a second add clears the earlier error", async () => {
    const answer = deferred<null>();
    let calls = 0;
    const { dialog } = await openDialog([], {
      backup_add: () => {
        calls += 1;
        if (calls === 1) throw "Папка не найдена";
        return answer.promise;
      },
    });
    await within(dialog).findByText("Рабочий стол");
    fireEvent.click(pick(dialog, "Рабочий стол"));
    await within(dialog).findByRole("alert");
    fireEvent.click(pick(dialog, "Старая"));
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });

  it("Другая папка… adds the chosen folder without a name; a cancelled choice adds nothing", async () => {
    let picked: string | null = null;
    const { bridge, dialog } = await openDialog([], { dialog_open: () => picked });
    fireEvent.click(button("Другая папка…", dialog));
    await act(async () => {});
    expect(bridge.callsOf("backup_add")).toEqual([]);
    expect(screen.getByRole("dialog")).toBe(dialog);
    picked = "/srv/Склад";
    fireEvent.click(button("Другая папка…", dialog));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(bridge.callsOf("dialog_open")).toEqual([
      { directory: true, multiple: false, title: "Папка для резервной копии" },
      { directory: true, multiple: false, title: "Папка для резервной копии" },
    ]);
    expect(bridge.callsOf("backup_add")).toEqual([{ path: "/srv/Склад", kind: "folder", name: null }]);
  });

  it("Закрыть closes it", async () => {
    const { dialog } = await openDialog([]);
    fireEvent.click(button("Закрыть", dialog));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
