import { act, fireEvent, screen, within } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { ActivityCard, activityVerb, kActivityShown } from "../src/sync/ActivityCard";
import { SyncTab } from "../src/sync/SyncTab";
import type { ActivityRecord, PendingItem, StatusRecord } from "../src/types";
import { deferred, frameDouble, renderWith, statusRecord } from "./helpers";

function renderTab(over: Partial<StatusRecord>, handlers = {}) {
  const bridge = frameDouble(handlers);
  const view = renderWith(bridge, <SyncTab status={statusRecord(over)} />);
  return { bridge, view };
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const card = () => document.querySelector(".status-card") as HTMLElement;
const items = (n: number): PendingItem[] =>
  Array.from({ length: n }, (_, i) => ({ path: `f${String(i).padStart(2, "0")}.txt`, kind: "file" }));

describe("status card", () => {
  it.each<[Partial<StatusRecord>, string]>([
    [{ state: "idle", pending: [] }, "ok"],
    [{ state: "idle", pending: items(1) }, "warn"],
    [{ state: "syncing" }, "busy"],
    [{ state: "paused" }, "neutral"],
    [{ state: "offline" }, "warn"],
    [{ state: "warning" }, "danger"],
    [{ state: "error" }, "danger"],
  ])("%o has the %s tone", (over, tone) => {
    renderTab(over);
    expect(card().dataset.tone).toBe(tone);
  });

  it("keeps the check mark when idle with pending items", () => {
    const { view } = renderTab({ state: "idle", pending: [] });
    const okIcon = card().querySelector("svg")!.getAttribute("class");
    view.unmount();
    renderTab({ state: "idle", pending: items(2) });
    expect(card().querySelector("svg")!.getAttribute("class")).toBe(okIcon);
  });

  it("titles an empty message Синхронизация and shows the detail", () => {
    renderTab({ state: "error", message: "", detail: "Папка /x недоступна" });
    expect(within(card()).getByText("Синхронизация")).toBeTruthy();
    expect(within(card()).getByText("Папка /x недоступна")).toBeTruthy();
  });

  it.each([
    ["idle", true],
    ["syncing", false],
    ["paused", false],
    ["offline", false],
    ["error", false],
  ])("in the state %s the last check time shown: %s", (state, shown) => {
    renderTab({ state, last_sync: "10:42" });
    expect(screen.queryByText("Проверено в 10:42") !== null).toBe(shown);
  });

  it("shows no time when idle without a last sync", () => {
    renderTab({ state: "idle", last_sync: null });
    expect(screen.queryByText(/Проверено в/)).toBeNull();
  });
});

describe("buttons", () => {
  it.each([
    // state, pause label, pause disabled, Проверить disabled, buttons reading Продолжить
    ["idle", "Пауза", false, false, 0],
    ["syncing", "Пауза", false, false, 0],
    ["paused", "Продолжить", false, true, 1],
    ["warning", "Пауза", true, true, 1],
  ])("state %s: %s, disabled %s / %s, Продолжить buttons %d", (state, pauseLabel, pauseOff, checkOff, continues) => {
    renderTab({ state });
    expect(button(pauseLabel).disabled).toBe(pauseOff);
    expect(button("Проверить").disabled).toBe(checkOff);
    expect(button("Открыть папку").disabled).toBe(false);
    expect(button("Диск в браузере").disabled).toBe(false);
    expect(screen.queryAllByRole("button", { name: "Продолжить" })).toHaveLength(continues);
  });

  it("the guard's message names the button that allows the change", () => {
    const detail =
      "Синхронизация приостановлена. Если это не вы, отключите компьютер от сети: прежние версии файлов сохранены на диске. Если изменения ваши, нажмите «Продолжить».";
    const { bridge } = renderTab({ state: "warning", message: "Изменено сразу 120 файлов", detail });
    const named = /нажмите «(.+?)»/.exec(detail)![1];
    fireEvent.click(button(named));
    expect(bridge.callsOf("allow_mass_change")).toEqual([{}]);
    expect(bridge.callsOf("pause")).toEqual([]);
  });

  it("call their commands", () => {
    const { bridge, view } = renderTab({ state: "idle" });
    fireEvent.click(button("Открыть папку"));
    fireEvent.click(button("Диск в браузере"));
    fireEvent.click(button("Пауза"));
    fireEvent.click(button("Проверить"));
    view.unmount();
    renderWith(bridge, <SyncTab status={statusRecord({ state: "paused" })} />);
    fireEvent.click(button("Продолжить"));
    // The activity list reads its records on its own.
    const clicked = bridge.calls.filter((c) => c.cmd !== "activity");
    expect(clicked.map((c) => [c.cmd, c.args])).toEqual([
      ["open_folder", {}],
      ["open_web", { page: null }],
      ["pause", { paused: true }],
      ["sync_now", {}],
      ["pause", { paused: false }],
    ]);
  });

  describe.each([
    ["Пауза: лимитное подключение", "Подключение лимитное. Синхронизировать один раз?"],
    ["Пауза: работа от батареи", "Компьютер работает от батареи. Синхронизировать один раз?"],
  ])("during the network's pause %s", (message, question) => {
    it("the check asks first and then syncs once", () => {
      const { bridge } = renderTab({ state: "paused", message });
      // The user's own pause is still offered beside it.
      expect(button("Пауза").disabled).toBe(false);
      fireEvent.click(button("Проверить"));
      const dialog = screen.getByRole("dialog", { name: question });
      expect(bridge.callsOf("sync_now")).toEqual([]);
      fireEvent.click(within(dialog).getByRole("button", { name: "Синхронизировать" }));
      expect(bridge.callsOf("sync_now")).toEqual([{ once: true }]);
      expect(screen.queryByRole("dialog")).toBeNull();
    });

    it("cancelling the question syncs nothing", () => {
      const { bridge } = renderTab({ state: "paused", message });
      fireEvent.click(button("Проверить"));
      fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Отмена" }));
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(bridge.callsOf("sync_now")).toEqual([]);
    });
  });

  it("the user's own pause neither checks nor asks", () => {
    renderTab({ state: "paused", message: "Синхронизация на паузе" });
    expect(button("Проверить").disabled).toBe(true);
    expect(button("Продолжить").disabled).toBe(false);
  });

  // Nothing later shows whether the desktop opened anything: a failure is said beside the buttons.
  it.each([
    ["Открыть папку", "open_folder", "Не удалось открыть папку: No application is registered as handling this file"],
    ["Диск в браузере", "open_web", "Не удалось открыть браузер: No application is registered as handling this file"],
  ])("%s says why it could not open", async (label, cmd, shown) => {
    renderTab(
      { state: "idle" },
      {
        [cmd]: () => {
          throw "No application is registered as handling this file";
        },
      },
    );
    fireEvent.click(button(label));
    expect((await screen.findByRole("alert")).textContent).toBe(shown);
  });

  it("the mass-change button allows the change, and failures stay silent", async () => {
    const { bridge } = renderTab(
      { state: "warning" },
      {
        allow_mass_change: () => {
          throw "ignored";
        },
      },
    );
    fireEvent.click(button("Продолжить"));
    await Promise.resolve();
    expect(bridge.callsOf("allow_mass_change")).toEqual([{}]);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("company notice", () => {
  it("appears with the company's name only when there is a company", () => {
    const { view } = renderTab({ company: null });
    expect(screen.queryByText(/Папки компании/)).toBeNull();
    view.unmount();
    renderTab({ company: "Ромашка" });
    expect(
      screen.getByText(
        "Папки компании «Ромашка» лежат в подпапке «Файлы компании». Удаление в них одобряет владелец компании.",
      ),
    ).toBeTruthy();
  });
});

describe("items deleted on the computer", () => {
  it("are absent with an empty list", () => {
    renderTab({ pending: [] });
    expect(screen.queryByText("Удалено на компьютере")).toBeNull();
  });

  it("show the first 50 of 60 rows, and Вернуть всё sends all 60 paths", () => {
    const pending = items(60);
    const { bridge } = renderTab({ pending });
    const rows = document.querySelectorAll(".pending-row");
    expect(rows).toHaveLength(50);
    expect(rows[0].textContent).toContain("f00.txt");
    expect(rows[49].textContent).toContain("f49.txt");
    fireEvent.click(button("Вернуть всё"));
    expect(bridge.callsOf("restore")).toEqual([{ paths: pending.map((p) => p.path) }]);
  });

  it.each([
    [50, null],
    [51, "и ещё 1 объект"],
    [52, "и ещё 2 объекта"],
    [60, "и ещё 10 объектов"],
    [71, "и ещё 21 объект"],
  ])("with %d items say how many rows are not shown: %s", (n, text) => {
    renderTab({ pending: items(n) });
    const more = document.querySelector(".pending-more");
    expect(more && more.textContent).toBe(text);
  });

  it("with five items the dialog counts them in the form the number asks for", () => {
    renderTab({ pending: items(5) }, { delete_remote: () => new Promise(() => {}) });
    fireEvent.click(button("Удалить всё на диске"));
    expect(screen.getByText("5 объектов: f00.txt, f01.txt, f02.txt…")).toBeTruthy();
  });

  it("with one item have no all-row; a row restores its own path", () => {
    const { bridge } = renderTab({ pending: [{ path: "Отчёты", kind: "folder" }] });
    expect(screen.queryByRole("button", { name: "Вернуть всё" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Удалить всё на диске" })).toBeNull();
    expect(screen.getByTitle("Отчёты")).toBeTruthy();
    expect(screen.getByLabelText("Папка")).toBeTruthy();
    fireEvent.click(button("Вернуть на компьютер"));
    expect(bridge.callsOf("restore")).toEqual([{ paths: ["Отчёты"] }]);
  });

  it("a row's delete opens the dialog for that path; it keeps its paths while the tab redraws", async () => {
    const answer = deferred<never>();
    const pending = items(3);
    const { bridge, view } = renderTab({ pending }, { delete_remote: () => answer.promise });
    fireEvent.click(within(document.querySelectorAll(".pending-row")[1] as HTMLElement).getByRole("button", {
      name: "Удалить на диске",
    }));
    expect(within(screen.getByRole("dialog")).getByText("f01.txt")).toBeTruthy();
    view.rerender(<SyncTab status={statusRecord({ pending: [] })} />);
    expect(within(screen.getByRole("dialog")).getByText("f01.txt")).toBeTruthy();
    expect(bridge.callsOf("delete_remote")).toEqual([{ paths: ["f01.txt"] }]);
  });

  it("Удалить всё на диске opens the dialog for all paths, and the dialog closes back to the tab", async () => {
    const pending = items(4);
    const { bridge } = renderTab(
      { pending },
      { delete_remote: () => ({ id: "c", state: "expired", required: [], done: [] }) },
    );
    fireEvent.click(button("Удалить всё на диске"));
    expect(bridge.callsOf("delete_remote")).toEqual([{ paths: pending.map((p) => p.path) }]);
    expect(screen.getByText("4 объекта: f00.txt, f01.txt, f02.txt…")).toBeTruthy();
    await act(async () => {});
    fireEvent.click(await screen.findByRole("button", { name: "Закрыть" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("transfer under way", () => {
  const progress = { path: "Видео/отпуск.mp4", done: 5 * 1024 * 1024, total: 20 * 1024 * 1024 };

  it("shows a bar with the bytes done of the total while syncing", () => {
    renderTab({ state: "syncing", message: "Синхронизация", detail: "Скачивание: Видео/отпуск.mp4", progress });
    const bar = screen.getByRole("progressbar", { name: "Видео/отпуск.mp4" });
    expect(bar.getAttribute("aria-valuenow")).toBe("25");
    expect(within(card()).getByText("Скачивание: Видео/отпуск.mp4")).toBeTruthy();
    expect(within(card()).getByText("5 МБ из 20 МБ")).toBeTruthy();
  });

  it.each<[string, Partial<StatusRecord>, string | null]>([
    ["no transfer", { state: "syncing", progress: null }, null],
    ["an empty file", { state: "syncing", progress: { path: "a", done: 0, total: 0 } }, "100"],
    ["more than announced", { state: "syncing", progress: { path: "a", done: 30, total: 20 } }, "100"],
    ["a cycle that ended", { state: "idle", progress }, null],
  ])("%s: bar at %s", (_, over, value) => {
    renderTab(over);
    const bar = screen.queryByRole("progressbar");
    expect(bar && bar.getAttribute("aria-valuenow")).toBe(value);
  });
});

describe("activity list", () => {
  const now = 1_700_000_000;
  const record = (path: string, kind: string, ago: number): ActivityRecord => ({
    path,
    kind,
    direction: "to_disk",
    time: now - ago,
  });
  const renderActivity = (records: ActivityRecord[], handlers = {}) => {
    const bridge = frameDouble({ activity: () => records, ...handlers });
    renderWith(bridge, <ActivityCard now={() => now} />);
    return bridge;
  };
  const rows = () => Array.from(document.querySelectorAll(".activity-row")) as HTMLElement[];

  it("shows the records newest first, each with its verb, path and age", async () => {
    renderActivity([
      record("new.txt", "uploaded", 10),
      record("Файлы компании/b.txt", "downloaded", 300),
      record("docs/old.txt", "trashed", 7200),
      record("c (конфликт).txt", "conflict_copy", 3 * 86400),
    ]);
    await screen.findByText("new.txt");
    expect(rows().map((row) => row.querySelector(".item-name")!.textContent)).toEqual([
      "new.txt",
      "Файлы компании/b.txt",
      "docs/old.txt",
      "c (конфликт).txt",
    ]);
    expect(rows().map((row) => row.querySelector(".row-icon")!.getAttribute("aria-label"))).toEqual([
      "Загружено на диск",
      "Скачано на компьютер",
      "Отправлено в корзину",
      "Конфликтная копия",
    ]);
    expect(rows().map((row) => row.querySelector(".activity-time")!.textContent)).toEqual([
      "только что",
      "5 мин назад",
      "2 ч назад",
      "11.11",
    ]);
  });

  it.each<[string, string, string]>([
    ["moved", "to_computer", "Перемещено на диске"],
    ["moved", "to_disk", "Перемещено на компьютере"],
    ["failed", "to_disk", "Не удалось загрузить на диск"],
    ["failed", "to_computer", "Не удалось скачать"],
    ["failed", "local", "Не удалось"],
  ])("names %s %s as %s", (kind, direction, verb) => {
    expect(activityVerb({ path: "a", kind, direction, time: 0 })).toBe(verb);
  });

  it("says so when nothing happened yet", async () => {
    renderActivity([]);
    expect(await screen.findByText("Пока ничего не менялось")).toBeTruthy();
    expect(rows()).toHaveLength(0);
  });

  it("shows the newest few until asked for all", async () => {
    const many = Array.from({ length: kActivityShown + 3 }, (_, i) => record(`f${i}.txt`, "moved", i));
    renderActivity(many);
    await screen.findByText("f0.txt");
    expect(rows()).toHaveLength(kActivityShown);
    fireEvent.click(button("Показать все"));
    expect(rows()).toHaveLength(many.length);
    expect(screen.queryByRole("button", { name: "Показать все" })).toBeNull();
  });

  it("opens the folder of a clicked item and shows when that fails", async () => {
    const bridge = renderActivity([record("docs/a.txt", "failed", 5)], {
      open_folder: () => Promise.reject("Нет такого пути в папке синхронизации"),
    });
    fireEvent.click(await screen.findByText("docs/a.txt"));
    expect(bridge.callsOf("open_folder")).toEqual([{ path: "docs/a.txt" }]);
    expect(await screen.findByText("Не удалось открыть папку: Нет такого пути в папке синхронизации")).toBeTruthy();
  });

  it("reads the list again at every activity event", async () => {
    let records = [record("first.txt", "uploaded", 5)];
    const bridge = renderActivity([], { activity: () => records });
    await screen.findByText("first.txt");
    records = [record("second.txt", "downloaded", 1), ...records];
    await act(async () => bridge.emit("activity", null));
    await screen.findByText("second.txt");
    expect(rows().map((row) => row.querySelector(".item-name")!.textContent)).toEqual(["second.txt", "first.txt"]);
  });

  it("is part of the sync tab", async () => {
    renderTab({}, { activity: () => [record("a.txt", "uploaded", 5)] });
    expect(await screen.findByText("Последние изменения")).toBeTruthy();
    expect(await screen.findByText("a.txt")).toBeTruthy();
  });
});
