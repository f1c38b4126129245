import { act, fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CodedRejection, type Handler } from "../src/bridge";
import { kSafePollMs, SafeTab } from "../src/safe/SafeTab";
import type { Confirmation, SafeItem, SafeListing, SafeState } from "../src/types";
import { deferred, frameDouble, renderWith } from "./helpers";

const kOpen: SafeState = { enabled: true, open: true };
const kClosed: SafeState = { enabled: true, open: false };
const kOff: SafeState = { enabled: false, open: false };

function item(over: Partial<SafeItem>): SafeItem {
  return { id: 1, kind: "file", name: "a.txt", size: 0, stored_size: 0, updated_at: "", ...over };
}

const kItems: SafeItem[] = [
  item({ id: 21, kind: "folder", name: "Акты" }),
  item({ id: 23, kind: "file", name: "Договор.pdf", size: 2516582, stored_size: 2520000 }),
  item({ id: 24, kind: "file", name: "скан.jpg", size: 1536, stored_size: 1600 }),
];

function listing(over: Partial<SafeListing> = {}): SafeListing {
  return { folder_id: 1, root_id: 1, path: [], items: kItems, ...over };
}

const kNoop: Handler = () => null;

function renderSafe(handlers: Record<string, Handler>) {
  const bridge = frameDouble({
    safe_state: () => kOpen,
    safe_list: () => listing(),
    safe_lock: kNoop,
    ...handlers,
  });
  const view = renderWith(bridge, <SafeTab />);
  return { bridge, view };
}

/** The Safe open at a folder with id 9 below "Бухгалтерия" (7). */
async function renderBrowser(handlers: Record<string, Handler> = {}) {
  const result = renderSafe({
    safe_list: () => listing({ folder_id: 9, path: [{ id: 7, name: "Бухгалтерия" }, { id: 9, name: "2026" }] }),
    ...handlers,
  });
  await screen.findByText("Договор.pdf");
  return result;
}

const button = (name: string, scope: HTMLElement = document.body) =>
  within(scope).getByRole("button", { name }) as HTMLButtonElement;
const row = (name: string) => screen.getByText(name).closest("li") as HTMLElement;
const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const status = () => screen.queryAllByRole("status").map((s) => s.textContent);

afterEach(() => {
  vi.useRealTimers();
});

describe("Safe tab view", () => {
  it.each<[string, Handler, string]>([
    ["not enabled", () => kOff, "«Сейф» с шифрованием"],
    ["closed", () => kClosed, "«Сейф» закрыт"],
    ["open", () => kOpen, "Договор.pdf"],
  ])("%s", async (_name, state, text) => {
    renderSafe({ safe_state: state });
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("a failing state shows only its text", async () => {
    renderSafe({
      safe_state: () => {
        throw "Требуется вход";
      },
    });
    expect((await screen.findByRole("alert")).textContent).toBe("Требуется вход");
    expect(document.querySelector(".safe-tab")!.textContent).toBe("Требуется вход");
  });

  it("shows nothing before the first answer", () => {
    renderSafe({ safe_state: () => deferred<SafeState>().promise });
    expect(document.querySelector(".safe-tab")!.textContent).toBe("");
  });

  it("the set-up card opens the Safe's page in the browser", async () => {
    const { bridge } = renderSafe({ safe_state: () => kOff, open_web: kNoop });
    fireEvent.click(await screen.findByRole("button", { name: "Включить в браузере" }));
    expect(bridge.callsOf("open_web")).toEqual([{ page: "vault" }]);
  });

  it("the set-up card says why the browser did not open", async () => {
    renderSafe({
      safe_state: () => kOff,
      open_web: () => {
        throw "No application is registered as handling this file";
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Включить в браузере" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Не удалось открыть браузер: No application is registered as handling this file",
    );
  });
});

describe("Safe state poll", () => {
  const flush = () => act(async () => {});

  it("notices within 30 seconds a Safe switched on in the browser, and a failure until a later poll succeeds", async () => {
    vi.useFakeTimers();
    const answers: (SafeState | string)[] = [kOff, "Нет связи с сервером: timeout", kClosed];
    const { bridge, view } = renderSafe({
      safe_state: () => {
        const next = answers.shift() ?? kClosed;
        if (typeof next === "string") throw next;
        return next;
      },
    });
    await flush();
    expect(screen.getByText("«Сейф» с шифрованием")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(kSafePollMs - 1);
    });
    expect(bridge.callsOf("safe_state")).toHaveLength(1);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(screen.getByRole("alert").textContent).toBe("Нет связи с сервером: timeout");
    await act(async () => {
      vi.advanceTimersByTime(kSafePollMs);
    });
    expect(screen.getByText("«Сейф» закрыт")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => view.unmount());
    await act(async () => {
      vi.advanceTimersByTime(kSafePollMs * 3);
    });
    expect(bridge.callsOf("safe_state")).toHaveLength(3);
  });

  it("asks again at once when the window comes back while the Safe is not set up", async () => {
    const answers: SafeState[] = [kOff, kClosed];
    const { bridge } = renderSafe({ safe_state: () => answers.shift() ?? kClosed });
    expect(await screen.findByText("«Сейф» с шифрованием")).toBeTruthy();
    await flush();
    fireEvent.focus(window);
    expect(await screen.findByText("«Сейф» закрыт")).toBeTruthy();
    // Set up now: focus asks nothing more; the poll goes on as before.
    await flush();
    fireEvent.focus(window);
    await flush();
    expect(bridge.callsOf("safe_state")).toHaveLength(2);
  });

  it("a poll answer overtaken by the answer to a later request is dropped", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const slowPoll = deferred<SafeState>();
    const answers: (SafeState | Promise<SafeState>)[] = [kClosed, slowPoll.promise, kOpen];
    const { bridge } = renderSafe({ safe_state: () => answers.shift() ?? kOpen, safe_unlock: kNoop });
    fireEvent.input(await screen.findByLabelText("Фраза для «Сейфа»"), { target: { value: "фраза" } });
    // A poll goes out and is slow; meanwhile the Safe is opened and the refresh answers first.
    act(() => {
      vi.advanceTimersByTime(kSafePollMs);
    });
    fireEvent.click(button("Открыть"));
    await screen.findByText("Договор.pdf");
    await act(async () => slowPoll.resolve(kClosed));
    expect(screen.getByText("Договор.pdf")).toBeTruthy();
    expect(bridge.callsOf("safe_state")).toHaveLength(3);
  });
});

describe("unlock form", () => {
  it("switches between the phrase and the recovery key, emptying the input and the error each time", async () => {
    renderSafe({
      safe_state: () => kClosed,
      safe_unlock: () => {
        throw "Фраза не подходит";
      },
    });
    const phrase = (await screen.findByLabelText("Фраза для «Сейфа»")) as HTMLInputElement;
    expect(phrase.type).toBe("password");
    expect(phrase.required).toBe(true);
    expect(document.activeElement).toBe(phrase);
    fireEvent.input(phrase, { target: { value: "не та" } });
    fireEvent.click(button("Открыть"));
    await screen.findByText("Фраза не подходит");
    fireEvent.click(button("Забыли фразу? Ключ восстановления"));
    const key = input("Ключ восстановления");
    expect(key.type).toBe("text");
    expect(key.value).toBe("");
    expect(document.activeElement).toBe(key);
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.input(key, { target: { value: "ABCD-EFGH" } });
    fireEvent.click(button("Открыть фразой"));
    expect(input("Фраза для «Сейфа»").value).toBe("");
  });

  it("is busy while checking, shows a rejection, and sends the mode", async () => {
    const answer = deferred<null>();
    const { bridge } = renderSafe({ safe_state: () => kClosed, safe_unlock: () => answer.promise });
    await screen.findByLabelText("Фраза для «Сейфа»");
    fireEvent.click(button("Забыли фразу? Ключ восстановления"));
    fireEvent.input(input("Ключ восстановления"), { target: { value: "ABCD-EFGH" } });
    fireEvent.click(button("Открыть"));
    expect(button("Проверяем…").disabled).toBe(true);
    fireEvent.submit(input("Ключ восстановления").form!);
    expect(bridge.callsOf("safe_unlock")).toEqual([{ secret: "ABCD-EFGH", recovery: true }]);
    await act(async () => answer.reject("Ключ восстановления не подходит"));
    expect(screen.getByRole("alert").textContent).toBe("Ключ восстановления не подходит");
    expect(button("Открыть").disabled).toBe(false);
    expect(input("Ключ восстановления").value).toBe("ABCD-EFGH");
  });

  it("on success asks for the state again and shows the browser at the root", async () => {
    let state = kClosed;
    const { bridge } = renderSafe({
      safe_state: () => state,
      safe_unlock: () => {
        state = kOpen;
        return null;
      },
    });
    fireEvent.input(await screen.findByLabelText("Фраза для «Сейфа»"), { target: { value: "моя фраза" } });
    fireEvent.click(button("Открыть"));
    await screen.findByText("Договор.pdf");
    expect(bridge.callsOf("safe_unlock")).toEqual([{ secret: "моя фраза", recovery: false }]);
    expect(bridge.callsOf("safe_state")).toHaveLength(2);
    expect(bridge.callsOf("safe_list")).toEqual([{ folderId: null }]);
  });
});

describe("Safe browser: folders", () => {
  it("goes into folders and back through the path bar", async () => {
    const { bridge } = await renderBrowser();
    const path = screen.getByRole("navigation", { name: "Путь" });
    expect(within(path).getAllByRole("button").map((b) => b.textContent)).toEqual(["Сейф", "Бухгалтерия", "2026"]);
    fireEvent.click(button("Бухгалтерия", path));
    fireEvent.click(button("Акты", row("Акты")));
    fireEvent.click(button("Сейф", path));
    await waitFor(() => expect(bridge.callsOf("safe_list")).toHaveLength(4));
    expect(bridge.callsOf("safe_list")).toEqual([{ folderId: null }, { folderId: 7 }, { folderId: 21 }, { folderId: null }]);
  });

  it("shows files with their sizes and folders without, and an empty folder's text", async () => {
    const { bridge } = await renderBrowser();
    expect(row("Договор.pdf").textContent).toBe("Договор.pdf · 2,4 МБ");
    expect(screen.getByTitle("скан.jpg")).toBeTruthy();
    expect(within(row("Акты")).queryByRole("button", { name: "Скачать на компьютер" })).toBeNull();
    expect(within(row("Акты")).getAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent)).toEqual([
      "Акты",
      "Переименовать",
      "Удалить",
    ]);
    bridge.handle("safe_list", () => listing({ folder_id: 21, items: [] }));
    fireEvent.click(button("Акты", row("Акты")));
    expect(await screen.findByText("Здесь пока пусто. Файлы зашифруются ещё на компьютере.")).toBeTruthy();
  });

  it("a listing answer overtaken by a later one is dropped", async () => {
    const slow = deferred<SafeListing>();
    const { bridge } = await renderBrowser();
    bridge.handle("safe_list", ({ folderId }) =>
      folderId === 7 ? slow.promise : listing({ folder_id: 21, items: [item({ id: 30, name: "в Актах.txt" })] }),
    );
    fireEvent.click(button("Бухгалтерия", screen.getByRole("navigation")));
    fireEvent.click(button("Акты", row("Акты")));
    await screen.findByText("в Актах.txt");
    await act(async () => slow.resolve(listing({ folder_id: 7, items: [item({ id: 31, name: "в Бухгалтерии.txt" })] })));
    expect(screen.queryByText("в Бухгалтерии.txt")).toBeNull();
    expect(screen.getByText("в Актах.txt")).toBeTruthy();
  });

  it.each<[string, unknown, string, boolean]>([
    [
      "a closed Safe leads back to the unlock form without the error",
      new CodedRejection("«Сейф» закрыт", "safe_closed"),
      "",
      true,
    ],
    ["another error shows and the listing stays", "Нет связи с сервером: timeout", "Нет связи с сервером: timeout", false],
    // Only the code says the Safe is closed, not a word of the text.
    ["a text that says «закрыт» without the code shows", "Файл закрыт другой программой", "Файл закрыт другой программой", false],
    ["another coded refusal shows its text", new CodedRejection("Нет места", "other"), "Нет места", false],
  ])("listing fails: %s", async (_name, rejection, shown, closes) => {
    let state = kOpen;
    const { bridge } = await renderBrowser({ safe_state: () => state });
    bridge.handle("safe_list", () => {
      state = kClosed;
      throw rejection;
    });
    fireEvent.click(button("Акты", row("Акты")));
    if (closes) {
      await screen.findByLabelText("Фраза для «Сейфа»");
      expect(screen.queryByRole("alert")).toBeNull();
    } else {
      expect((await screen.findByRole("alert")).textContent).toBe(shown);
      expect(screen.getByText("Договор.pdf")).toBeTruthy();
      expect(bridge.callsOf("safe_state")).toHaveLength(1);
    }
  });

  it("Закрыть locks and shows the unlock form even when the lock fails", async () => {
    let state = kOpen;
    const { bridge } = await renderBrowser({
      safe_state: () => state,
      safe_lock: () => {
        state = kClosed;
        throw "ignored";
      },
    });
    fireEvent.click(button("Закрыть"));
    await screen.findByLabelText("Фраза для «Сейфа»");
    expect(bridge.callsOf("safe_lock")).toEqual([{}]);
    expect(screen.queryByText("ignored")).toBeNull();
  });

  it("opens the Safe's page in the browser", async () => {
    const { bridge } = await renderBrowser({ open_web: kNoop });
    fireEvent.click(button("Открыть «Сейф» в браузере"));
    expect(bridge.callsOf("open_web")).toEqual([{ page: "vault" }]);
  });
});

describe("Safe browser: operations", () => {
  it("a folder name of only spaces is sent empty, and the form closes first", async () => {
    const { bridge } = await renderBrowser({
      safe_mkdir: () => {
        throw "Недопустимое имя";
      },
    });
    fireEvent.click(button("Папка"));
    const name = input("Название папки");
    expect(name.required).toBe(true);
    expect(document.activeElement).toBe(name);
    fireEvent.input(name, { target: { value: "   " } });
    fireEvent.click(button("Создать"));
    expect(screen.queryByLabelText("Название папки")).toBeNull();
    expect((await screen.findByRole("alert")).textContent).toBe("Недопустимое имя");
    expect(bridge.callsOf("safe_mkdir")).toEqual([{ folderId: 9, name: "" }]);
  });

  it("creates a folder: busy while it runs, then the success line and the folder reloaded", async () => {
    const answer = deferred<null>();
    const { bridge } = await renderBrowser({ safe_mkdir: () => answer.promise });
    fireEvent.click(button("Папка"));
    fireEvent.input(input("Название папки"), { target: { value: "  Отчёты " } });
    fireEvent.click(button("Создать"));
    expect(status()).toEqual(["Создаём папку…"]);
    for (const name of ["Загрузить файлы", "Папка"]) expect(button(name).disabled).toBe(true);
    for (const label of ["Скачать на компьютер", "Переименовать", "Удалить"]) {
      expect(button(label, row("Договор.pdf")).disabled).toBe(true);
    }
    expect(button("Закрыть").disabled).toBe(false);
    await act(async () => answer.resolve(null));
    expect(status()).toEqual(["Папка «Отчёты» создана"]);
    expect(bridge.callsOf("safe_mkdir")).toEqual([{ folderId: 9, name: "Отчёты" }]);
    expect(bridge.callsOf("safe_list")).toEqual([{ folderId: null }, { folderId: null }]);
    expect(button("Папка").disabled).toBe(false);
  });

  it("renames with the current name prefilled and tells the old and the new name", async () => {
    const { bridge } = await renderBrowser({ safe_rename: kNoop });
    fireEvent.click(button("Папка"));
    fireEvent.input(input("Название папки"), { target: { value: "черновик" } });
    fireEvent.click(button("Переименовать", row("скан.jpg")));
    expect(screen.queryByLabelText("Название папки")).toBeNull();
    expect(input("Новое имя").value).toBe("скан.jpg");
    fireEvent.input(input("Новое имя"), { target: { value: "паспорт.jpg " } });
    fireEvent.click(button("Сохранить"));
    await waitFor(() => expect(status()).toEqual(["«скан.jpg» теперь «паспорт.jpg»"]));
    expect(bridge.callsOf("safe_rename")).toEqual([{ folderId: 9, nodeId: 24, name: "паспорт.jpg" }]);
    expect(screen.queryByLabelText("Новое имя")).toBeNull();
  });

  it("Папка ends a rename and starts with an empty name; Отмена hides the form", async () => {
    await renderBrowser();
    fireEvent.click(button("Переименовать", row("скан.jpg")));
    fireEvent.click(button("Папка"));
    expect(screen.queryByLabelText("Новое имя")).toBeNull();
    expect(input("Название папки").value).toBe("");
    fireEvent.click(button("Отмена"));
    expect(screen.queryByLabelText("Название папки")).toBeNull();
  });

  it.each<[string, (bridge: ReturnType<typeof frameDouble>) => void, string]>([
    ["upload", () => fireEvent.click(button("Загрузить файлы")), "safe_upload"],
    ["download", () => fireEvent.click(button("Скачать на компьютер", row("Договор.pdf"))), "safe_download"],
  ])("a cancelled file dialog starts no %s", async (_name, start, cmd) => {
    const { bridge } = await renderBrowser({ dialog_open: () => null, [cmd]: kNoop });
    start(bridge);
    await act(async () => {});
    expect(bridge.callsOf("dialog_open")).toHaveLength(1);
    expect(bridge.callsOf(cmd)).toEqual([]);
    expect(status()).toEqual([]);
    expect(button("Папка").disabled).toBe(false);
  });

  it("uploads the chosen files into the listed folder", async () => {
    const answer = deferred<number>();
    const { bridge } = await renderBrowser({
      dialog_open: () => ["/home/u/a.pdf", "/home/u/b.pdf"],
      safe_upload: () => answer.promise,
    });
    fireEvent.click(button("Загрузить файлы"));
    await waitFor(() => expect(status()).toEqual(["Шифруем и загружаем…"]));
    expect(bridge.callsOf("dialog_open")).toEqual([{ directory: false, multiple: true, title: "Файлы для «Сейфа»" }]);
    expect(bridge.callsOf("safe_upload")).toEqual([{ folderId: 9, paths: ["/home/u/a.pdf", "/home/u/b.pdf"] }]);
    await act(async () => answer.resolve(2));
    expect(status()).toEqual(["Зашифровано и загружено: 2"]);
  });

  it("runs one operation at a time: a form sent with Enter while another runs starts nothing", async () => {
    const { bridge } = await renderBrowser({
      dialog_open: () => ["/home/u/a.pdf"],
      safe_upload: () => deferred<number>().promise,
      safe_mkdir: kNoop,
    });
    fireEvent.click(button("Папка"));
    fireEvent.input(input("Название папки"), { target: { value: "Новая" } });
    fireEvent.click(button("Загрузить файлы"));
    await waitFor(() => expect(status()).toEqual(["Шифруем и загружаем…"]));
    expect(button("Создать").disabled).toBe(true);
    fireEvent.submit(input("Название папки").form!);
    expect(bridge.callsOf("safe_mkdir")).toEqual([]);
    expect(status()).toEqual(["Шифруем и загружаем…"]);
  });

  it("downloads a file into the chosen folder", async () => {
    const { bridge } = await renderBrowser({
      dialog_open: () => "/home/u/Загрузки",
      safe_download: () => "/home/u/Загрузки/Договор (2).pdf",
    });
    fireEvent.click(button("Скачать на компьютер", row("Договор.pdf")));
    await waitFor(() => expect(status()).toEqual(["Сохранено: /home/u/Загрузки/Договор (2).pdf"]));
    expect(bridge.callsOf("dialog_open")).toEqual([{ directory: true, multiple: false, title: "Куда сохранить «Договор.pdf»" }]);
    expect(bridge.callsOf("safe_download")).toEqual([
      { nodeId: 23, name: "Договор.pdf", storedSize: 2520000, folder: "/home/u/Загрузки" },
    ]);
  });

  it("shows the download's label while it runs and an operation's error under the actions", async () => {
    const answer = deferred<string>();
    await renderBrowser({ dialog_open: () => "/tmp", safe_download: () => answer.promise });
    fireEvent.click(button("Скачать на компьютер", row("скан.jpg")));
    await waitFor(() => expect(status()).toEqual(["Скачиваем и расшифровываем «скан.jpg»…"]));
    await act(async () => answer.reject("Файл повреждён или изменён"));
    expect(screen.getByRole("alert").textContent).toBe("Файл повреждён или изменён");
    expect(status()).toEqual([]);
    expect(screen.getByText("Договор.pdf")).toBeTruthy();
  });

  it("an operation that finds the Safe closed leads back to the unlock form", async () => {
    let state = kOpen;
    await renderBrowser({
      safe_state: () => state,
      safe_rename: () => {
        state = kClosed;
        throw new CodedRejection("«Сейф» закрыт", "safe_closed");
      },
    });
    fireEvent.click(button("Переименовать", row("скан.jpg")));
    fireEvent.click(button("Сохранить"));
    await screen.findByLabelText("Фраза для «Сейфа»");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("Safe browser: deleting", () => {
  it.each<[string, () => Confirmation, string]>([
    ["cancelled", () => ({ id: "c-1", state: "pending", required: ["email"], done: [] }), "Отмена"],
    ["completed", () => ({ id: "c-1", state: "completed", required: ["email"], done: ["email"] }), "Готово"],
  ])("goes through the deletion dialog with safe_delete; %s, the folder is reloaded", async (_name, answer, close) => {
    const { bridge } = await renderBrowser({ safe_delete: answer, cancel_confirmation: kNoop });
    fireEvent.click(button("Удалить", row("Договор.pdf")));
    const dialog = screen.getByRole("dialog", { name: "Удалить на диске" });
    expect(within(dialog).getByText("Договор.pdf")).toBeTruthy();
    fireEvent.click(await within(dialog).findByRole("button", { name: close }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.callsOf("safe_delete")).toEqual([{ nodeIds: [23] }]);
    expect(bridge.callsOf("delete_remote")).toEqual([]);
    await waitFor(() => expect(bridge.callsOf("safe_list")).toHaveLength(2));
  });
});
