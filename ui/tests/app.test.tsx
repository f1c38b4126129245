import { act, fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { App } from "../src/app/App";
import { MainScreen } from "../src/app/MainScreen";
import { kBadLimitText } from "../src/app/SpeedLimitsForm";
import { kTabKey } from "../src/app/tabMemory";
import { deferred, frameDouble, renderWith, statusRecord, updateRecord } from "./helpers";
import type { StatusRecord, UpdateState } from "../src/types";

const kTitles = { login: "Вход", folder: "Папка на компьютере", main: "Синхронизация" } as const;

async function expectScreen(which: keyof typeof kTitles) {
  if (which === "main") expect(await screen.findByRole("tab", { name: "Синхронизация" })).toBeTruthy();
  else expect(await screen.findByRole("heading", { name: kTitles[which] })).toBeTruthy();
}

describe("screen choice", () => {
  it.each<[string, Partial<StatusRecord>, keyof typeof kTitles]>([
    ["login", { state: "login" }, "login"],
    ["login with a folder", { state: "login", folder: "/x" }, "login"],
    ["setup", { state: "setup" }, "folder"],
    ["setup with a folder", { state: "setup", folder: "/x" }, "folder"],
    ["syncing without a folder", { state: "syncing", folder: null }, "folder"],
    ["idle without a folder", { state: "idle", folder: null }, "folder"],
    ["syncing", { state: "syncing" }, "main"],
    ["warning", { state: "warning" }, "main"],
    ["offline", { state: "offline" }, "main"],
  ])("%s", async (_name, over, expected) => {
    renderWith(frameDouble({ state: () => statusRecord(over) }), <App />);
    await expectScreen(expected);
  });

  it("shows nothing until the first record arrives", async () => {
    const answer = deferred<StatusRecord>();
    const { container } = renderWith(frameDouble({ state: () => answer.promise }), <App />);
    expect(container.textContent).toBe("");
    await act(async () => answer.resolve(statusRecord()));
    await expectScreen("main");
  });

  it("tells the host once that its first screen is there, and not while it is empty", async () => {
    const answer = deferred<StatusRecord>();
    const bridge = frameDouble({ state: () => answer.promise, page_ready: () => null });
    renderWith(bridge, <App />);
    expect(bridge.callsOf("page_ready")).toHaveLength(0);
    await act(async () => answer.resolve(statusRecord({ state: "login" })));
    await expectScreen("login");
    expect(bridge.callsOf("page_ready")).toHaveLength(1);
    act(() => bridge.emit("status", statusRecord({ state: "syncing" })));
    await expectScreen("main");
    expect(bridge.callsOf("page_ready")).toHaveLength(1);
  });

  it("re-chooses on every status event and stops listening when gone", async () => {
    const bridge = frameDouble({ state: () => statusRecord({ state: "login" }) });
    const { unmount } = renderWith(bridge, <App />);
    await expectScreen("login");
    act(() => bridge.emit("status", statusRecord({ state: "setup", folder: null })));
    await expectScreen("folder");
    act(() => bridge.emit("status", statusRecord({ state: "syncing" })));
    await expectScreen("main");
    act(() => bridge.emit("status", statusRecord({ state: "login" })));
    await expectScreen("login");
    expect(bridge.listenerCount("update")).toBe(0);
    act(() => unmount());
    expect(bridge.listenerCount("status")).toBe(0);
    expect(bridge.listenerCount("update")).toBe(0);
  });
});

describe("tab memory", () => {
  const selected = () => screen.getByRole("tab", { selected: true }).textContent;

  it.each([
    [null, "Синхронизация"],
    ["sync", "Синхронизация"],
    ["backup", "Резервная копия"],
    ["safe", "Сейф"],
    ["Safe", "Синхронизация"],
    ["garbage", "Синхронизация"],
    ["", "Синхронизация"],
  ])("stored %o opens %s", (stored, title) => {
    if (stored !== null) window.localStorage.setItem(kTabKey, stored);
    renderWith(frameDouble(), <MainScreen status={statusRecord()} />);
    expect(selected()).toBe(title);
  });

  it("opens the sync tab when storage cannot be read, and a failed write is harmless", () => {
    const spy = vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new Error("denied");
    });
    try {
      renderWith(frameDouble(), <MainScreen status={statusRecord()} />);
      expect(selected()).toBe("Синхронизация");
      fireEvent.click(screen.getByRole("tab", { name: "Сейф" }));
      expect(selected()).toBe("Сейф");
    } finally {
      spy.mockRestore();
    }
  });

  it("remembers the chosen tab and shows only its content", () => {
    renderWith(frameDouble(), <MainScreen status={statusRecord()} />);
    expect(screen.getByText("Открыть папку")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Резервная копия" }));
    expect(window.localStorage.getItem(kTabKey)).toBe("backup");
    expect(screen.queryByText("Открыть папку")).toBeNull();
  });

  it("turns to the tab the host asks for, and ignores a tab it does not have", () => {
    const bridge = frameDouble();
    renderWith(bridge, <MainScreen status={statusRecord()} />);
    act(() => bridge.emit("show_tab", { tab: "backup" }));
    expect(selected()).toBe("Резервная копия");
    expect(window.localStorage.getItem(kTabKey)).toBe("backup");
    for (const wrong of [{ tab: "settings" }, { tab: 1 }, {}, null]) {
      act(() => bridge.emit("show_tab", wrong));
      expect(selected()).toBe("Резервная копия");
    }
    act(() => bridge.emit("show_tab", { tab: "sync" }));
    expect(selected()).toBe("Синхронизация");
  });

  it("opens the sync tab with the deletion's confirmation the file manager asked for", async () => {
    const asked: unknown[] = [];
    const bridge = frameDouble({
      delete_remote: (args) => {
        asked.push(args);
        return new Promise(() => {});
      },
    });
    renderWith(bridge, <MainScreen status={statusRecord()} />);
    act(() => bridge.emit("show_tab", { tab: "backup" }));
    for (const wrong of [{ tab: "sync", confirmDelete: [1] }, { tab: "sync", confirmDelete: [] }, { tab: "sync", confirmDelete: "a" }]) {
      act(() => bridge.emit("show_tab", wrong));
    }
    expect(selected()).toBe("Синхронизация");
    expect(asked).toEqual([]);
    act(() => bridge.emit("show_tab", { tab: "sync", confirmDelete: ["Отчёты/март.xlsx"] }));
    expect(await screen.findByRole("dialog")).toBeTruthy();
    expect(asked).toEqual([{ paths: ["Отчёты/март.xlsx"] }]);
  });

  it("puts the question the file manager's sync asked for during the network's pause, and only then", async () => {
    const bridge = frameDouble({ sync_now: () => null });
    const { unmount } = renderWith(bridge, <MainScreen status={statusRecord()} />);
    // Outside the network's pause there is nothing to ask.
    act(() => bridge.emit("show_tab", { tab: "sync", syncOnce: true }));
    expect(screen.queryByRole("dialog")).toBeNull();
    unmount();
    const held = frameDouble({ sync_now: () => null });
    renderWith(held, <MainScreen status={statusRecord({ state: "paused", message: "Пауза: лимитное подключение" })} />);
    act(() => held.emit("show_tab", { tab: "backup" }));
    act(() => held.emit("show_tab", { tab: "sync", syncOnce: "yes" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => held.emit("show_tab", { tab: "sync", syncOnce: true }));
    const dialog = await screen.findByRole("dialog", { name: "Подключение лимитное. Синхронизировать один раз?" });
    expect(held.callsOf("sync_now")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Синхронизировать" }));
    expect(held.callsOf("sync_now")).toEqual([{ once: true }]);
  });
});

describe("main screen frame", () => {
  it("shows the account name, or the e-mail when there is none, with the e-mail as tooltip", () => {
    const { unmount } = renderWith(frameDouble(), <MainScreen status={statusRecord({ name: "Юля" })} />);
    expect(screen.getByText("Юля").getAttribute("title")).toBe("u@example.ru");
    unmount();
    renderWith(frameDouble(), <MainScreen status={statusRecord({ name: null })} />);
    expect(screen.getByText("u@example.ru")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Ostrel" })).toBeTruthy();
  });

  it("shows the version only once the update record has arrived, and follows update events", async () => {
    const answer = deferred<UpdateState>();
    const bridge = frameDouble({ update_state: () => answer.promise });
    renderWith(bridge, <MainScreen status={statusRecord()} />);
    expect(screen.queryByText(/^Версия/)).toBeNull();
    await act(async () => answer.resolve(updateRecord({ current: "0.4.1" })));
    expect(screen.getByText("Версия 0.4.1")).toBeTruthy();
    act(() => bridge.emit("update", updateRecord({ current: "0.5.0" })));
    expect(screen.getByText("Версия 0.5.0")).toBeTruthy();
    expect(screen.getByTitle("/home/u/Ostrel")).toBeTruthy();
  });

  it("signs out without asking", async () => {
    const bridge = frameDouble();
    renderWith(bridge, <MainScreen status={statusRecord()} />);
    fireEvent.click(screen.getByRole("button", { name: "Выйти" }));
    expect(bridge.callsOf("logout")).toEqual([{}]);
  });
});

describe("update bar", () => {
  const readyText = "Готова новая версия 0.5.0. Установится сама, когда синхронизация закончит.";

  it("is absent until an update is ready", async () => {
    renderWith(frameDouble({ update_state: () => updateRecord({ available: "0.5.0" }) }), <MainScreen status={statusRecord()} />);
    await screen.findByText("Версия 0.4.1");
    expect(screen.queryByText(/Готова новая версия/)).toBeNull();
  });

  it("installs on request and shows a failure in the bar", async () => {
    const bridge = frameDouble({
      update_state: () => updateRecord({ available: "0.5.0", ready: true }),
      install_update: () => {
        throw "Подпись обновления не сходится";
      },
    });
    renderWith(bridge, <MainScreen status={statusRecord()} />);
    fireEvent.click(await screen.findByRole("button", { name: "Обновить сейчас" }));
    expect(bridge.callsOf("install_update")).toHaveLength(1);
    await waitFor(() => expect(screen.getByText("Подпись обновления не сходится")).toBeTruthy());
    expect(screen.getByText(readyText, { exact: false })).toBeTruthy();
  });

  it("says that an update which needs the administrator waits for the button", async () => {
    renderWith(
      frameDouble({ update_state: () => updateRecord({ available: "0.5.0", ready: true, manual: true }) }),
      <MainScreen status={statusRecord()} />,
    );
    expect(await screen.findByText(/Для установки понадобится пароль администратора/)).toBeTruthy();
    expect(screen.queryByText(/Установится сама/)).toBeNull();
    expect(screen.getByRole("button", { name: "Обновить сейчас" })).toBeTruthy();
  });

  it("is disabled while installing", async () => {
    renderWith(
      frameDouble({ update_state: () => updateRecord({ available: "0.5.0", ready: true, installing: true }) }),
      <MainScreen status={statusRecord()} />,
    );
    const button = (await screen.findByRole("button", { name: "Ставим…" })) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
  });
});

describe("settings", () => {
  const open = async () => {
    fireEvent.click(screen.getByRole("button", { name: "Настройки" }));
    return (await screen.findByRole("switch", { name: /Запускать при входе в систему/ })) as HTMLInputElement;
  };

  it("shows whether the program starts with the session and changes it", async () => {
    let enabled = true;
    const bridge = frameDouble({
      autostart_state: () => ({ enabled }),
      set_autostart: (args) => {
        enabled = args.enabled as boolean;
        return { enabled };
      },
    });
    renderWith(bridge, <MainScreen status={statusRecord()} />);
    const toggle = await open();
    await waitFor(() => expect(toggle.checked).toBe(true));
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.checked).toBe(false));
    expect(bridge.callsOf("set_autostart")).toEqual([{ enabled: false }]);
    fireEvent.click(screen.getByRole("button", { name: "Готово" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  // A status-notifier click opens the icon's menu: the note names the menu's item instead.
  it("says how the window opens from the tray", async () => {
    renderWith(frameDouble({ autostart_state: () => ({ enabled: true }) }), <MainScreen status={statusRecord()} />);
    await open();
    const note = screen.getByText(/Значок появится в трее/).textContent!;
    expect(note).toContain("«Открыть Ostrel»");
    expect(note).not.toMatch(/щелч/);
  });

  it("keeps the switch as it was and says why when the change fails", async () => {
    const bridge = frameDouble({
      autostart_state: () => ({ enabled: false }),
      set_autostart: () => {
        throw "Не удалось изменить автозапуск: нет доступа";
      },
    });
    renderWith(bridge, <MainScreen status={statusRecord()} />);
    const toggle = await open();
    await waitFor(() => expect(toggle.disabled).toBe(false));
    fireEvent.click(toggle);
    expect(await screen.findByText("Не удалось изменить автозапуск: нет доступа")).toBeTruthy();
    expect(toggle.checked).toBe(false);
  });

  it("turns notifications off and on, each switch with its own command", async () => {
    let enabled = true;
    const bridge = frameDouble({
      autostart_state: () => ({ enabled: true }),
      notifications_state: () => ({ enabled }),
      set_notifications: (args) => {
        enabled = args.enabled as boolean;
        return { enabled };
      },
    });
    renderWith(bridge, <MainScreen status={statusRecord()} />);
    await open();
    const toggle = (await screen.findByRole("switch", { name: /Уведомления/ })) as HTMLInputElement;
    await waitFor(() => expect(toggle.checked).toBe(true));
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.checked).toBe(false));
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.checked).toBe(true));
    expect(bridge.callsOf("set_notifications")).toEqual([{ enabled: false }, { enabled: true }]);
    expect(bridge.callsOf("set_autostart")).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  const transfersField = async () => {
    await open();
    const field = (await screen.findByRole("combobox", { name: "Одновременных передач" })) as HTMLSelectElement;
    await waitFor(() => expect(field.disabled).toBe(false));
    return field;
  };

  it("shows how many transfers run at once and keeps a new count", async () => {
    let count = 6;
    const bridge = frameDouble({
      autostart_state: () => ({ enabled: true }),
      transfers_state: () => ({ count }),
      set_transfers: (args) => {
        count = args.count as number;
        return { count };
      },
    });
    renderWith(bridge, <MainScreen status={statusRecord()} />);
    const field = await transfersField();
    expect(field.value).toBe("6");
    expect(Array.from(field.options, (o) => o.value)).toEqual(Array.from({ length: 16 }, (_, i) => String(i + 1)));
    fireEvent.change(field, { target: { value: "1" } });
    await waitFor(() => expect(field.value).toBe("1"));
    await waitFor(() => expect(field.disabled).toBe(false));
    expect(bridge.callsOf("set_transfers")).toEqual([{ count: 1 }]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps the count as it was and says why when a new one is refused", async () => {
    const bridge = frameDouble({
      autostart_state: () => ({ enabled: true }),
      transfers_state: () => ({ count: 4 }),
      set_transfers: () => {
        throw "Число одновременных передач — от 1 до 16";
      },
    });
    renderWith(bridge, <MainScreen status={statusRecord()} />);
    const field = await transfersField();
    fireEvent.change(field, { target: { value: "12" } });
    expect(await screen.findByText("Число одновременных передач — от 1 до 16")).toBeTruthy();
    expect(field.value).toBe("4");
    expect(bridge.callsOf("set_transfers")).toEqual([{ count: 12 }]);
  });

  describe("network", () => {
    const kSystem = { mode: "system", kind: "http", host: "", port: 0, user: "", passwordSet: false };

    // A bridge that keeps what set_network is given, as the program does: never the password.
    const keeping = (start: Record<string, unknown>) => {
      let proxy = { ...start };
      return frameDouble({
        autostart_state: () => ({ enabled: true }),
        network_state: () => ({ proxy, limits: { uploadKiB: null, downloadKiB: null } }),
        set_network: (args) => {
          const { password, ...rest } = args.proxy as Record<string, unknown>;
          const passwordSet = password === undefined ? proxy.passwordSet : password !== "";
          proxy = { ...kSystem, ...rest, passwordSet };
          return { proxy };
        },
      });
    };

    const proxyField = async () => {
      await open();
      const field = (await screen.findByRole("combobox", { name: "Прокси" })) as HTMLSelectElement;
      await waitFor(() => expect(field.disabled).toBe(false));
      return field;
    };

    it("offers the three choices and sends a simple one at once", async () => {
      const bridge = keeping(kSystem);
      renderWith(bridge, <MainScreen status={statusRecord()} />);
      const field = await proxyField();
      expect(field.value).toBe("system");
      expect(Array.from(field.options, (o) => o.text)).toEqual(["Системный", "Без прокси", "Вручную"]);
      fireEvent.change(field, { target: { value: "none" } });
      await waitFor(() => expect(field.value).toBe("none"));
      expect(bridge.callsOf("set_network")).toEqual([{ proxy: { mode: "none" } }]);
      expect(screen.queryByLabelText("Сервер")).toBeNull();
    });

    it("sends a manual proxy with its password once and then only says it is kept", async () => {
      const bridge = keeping(kSystem);
      renderWith(bridge, <MainScreen status={statusRecord()} />);
      fireEvent.change(await proxyField(), { target: { value: "manual" } });
      expect(bridge.callsOf("set_network")).toEqual([]);
      fireEvent.change(screen.getByRole("combobox", { name: "Тип прокси" }), { target: { value: "socks5" } });
      fireEvent.input(screen.getByLabelText("Сервер"), { target: { value: " proxy.corp " } });
      fireEvent.input(screen.getByLabelText("Порт"), { target: { value: "1080" } });
      fireEvent.input(screen.getByLabelText("Имя пользователя"), { target: { value: "ivan" } });
      const password = screen.getByLabelText("Пароль") as HTMLInputElement;
      expect(password.placeholder).toBe("");
      fireEvent.input(password, { target: { value: "секрет" } });
      fireEvent.click(screen.getByRole("button", { name: "Сохранить" }));
      await waitFor(() => expect(password.placeholder).toBe("сохранён"));
      expect(password.value).toBe("");
      expect(bridge.callsOf("set_network")).toEqual([
        { proxy: { mode: "manual", kind: "socks5", host: "proxy.corp", port: 1080, user: "ivan", password: "секрет" } },
      ]);

      // Saved again without typing it, the password is left as it is.
      fireEvent.input(screen.getByLabelText("Порт"), { target: { value: "1081" } });
      fireEvent.click(screen.getByRole("button", { name: "Сохранить" }));
      await waitFor(() => expect(bridge.callsOf("set_network")).toHaveLength(2));
      expect(bridge.callsOf("set_network")[1]).toEqual({
        proxy: { mode: "manual", kind: "socks5", host: "proxy.corp", port: 1081, user: "ivan" },
      });
    });

    it("shows the two pause switches and sends only the one changed", async () => {
      let pause = { onMetered: true, onBattery: false };
      const bridge = frameDouble({
        autostart_state: () => ({ enabled: true }),
        network_state: () => ({ proxy: kSystem, pause, conditions: { metered: false, onBattery: false } }),
        set_network: (args) => {
          pause = { ...pause, ...(args.pause as object) };
          return { proxy: kSystem, pause, conditions: { metered: false, onBattery: false } };
        },
      });
      renderWith(bridge, <MainScreen status={statusRecord()} />);
      await open();
      const metered = screen.getByRole("switch", { name: /Приостанавливать на лимитном подключении/ }) as HTMLInputElement;
      const battery = screen.getByRole("switch", { name: /Приостанавливать при работе от батареи/ }) as HTMLInputElement;
      await waitFor(() => expect(metered.disabled).toBe(false));
      expect([metered.checked, battery.checked]).toEqual([true, false]);
      fireEvent.click(battery);
      await waitFor(() => expect(battery.checked).toBe(true));
      fireEvent.click(metered);
      await waitFor(() => expect(metered.checked).toBe(false));
      expect(bridge.callsOf("set_network")).toEqual([{ pause: { onBattery: true } }, { pause: { onMetered: false } }]);
    });

    it("keeps a pause switch as it was when the change is refused", async () => {
      const bridge = frameDouble({
        autostart_state: () => ({ enabled: true }),
        set_network: () => {
          throw "database is locked";
        },
      });
      renderWith(bridge, <MainScreen status={statusRecord()} />);
      await open();
      const metered = screen.getByRole("switch", { name: /Приостанавливать на лимитном подключении/ }) as HTMLInputElement;
      await waitFor(() => expect(metered.disabled).toBe(false));
      fireEvent.click(metered);
      expect(await screen.findByText("database is locked")).toBeTruthy();
      expect(metered.checked).toBe(true);
    });

    it("says why a choice was refused", async () => {
      const bridge = frameDouble({
        autostart_state: () => ({ enabled: true }),
        set_network: () => {
          throw "Не удалось сохранить пароль прокси: locked";
        },
      });
      renderWith(bridge, <MainScreen status={statusRecord()} />);
      const field = await proxyField();
      fireEvent.change(field, { target: { value: "none" } });
      expect(await screen.findByText("Не удалось сохранить пароль прокси: locked")).toBeTruthy();
      expect(field.value).toBe("system");
    });

    describe("speed limits", () => {
      // A bridge that keeps the limits as the program does, and refuses what it would refuse.
      const keepingLimits = (start: { uploadKiB: number | null; downloadKiB: number | null }) => {
        let limits = { ...start };
        return frameDouble({
          autostart_state: () => ({ enabled: true }),
          network_state: () => ({ proxy: kSystem, limits }),
          set_network: (args) => {
            const asked = args.limits as Record<string, unknown>;
            for (const value of Object.values(asked)) {
              if (value !== null && !(Number.isInteger(value) && (value as number) >= 1)) throw "refused";
            }
            limits = { ...limits, ...asked };
            return { proxy: kSystem, limits };
          },
        });
      };

      const fields = async () => {
        await open();
        const upload = (await screen.findByLabelText("Загрузка на диск, КиБ/с")) as HTMLInputElement;
        const download = screen.getByLabelText("Скачивание с диска, КиБ/с") as HTMLInputElement;
        await waitFor(() => expect(upload.disabled).toBe(false));
        return { upload, download, save: screen.getByRole("button", { name: "Сохранить ограничение скорости" }) };
      };

      it("shows the limits in force, an empty field for none", async () => {
        const bridge = keepingLimits({ uploadKiB: 512, downloadKiB: null });
        renderWith(bridge, <MainScreen status={statusRecord()} />);
        const { upload, download } = await fields();
        expect(upload.value).toBe("512");
        expect(download.value).toBe("");
        expect(download.placeholder).toBe("без ограничения");
        expect(screen.getByRole("form", { name: "Ограничение скорости" })).toBeTruthy();
      });

      it("sends both limits alone, leaving the proxy out, and an emptied field as none", async () => {
        const bridge = keepingLimits({ uploadKiB: 512, downloadKiB: null });
        renderWith(bridge, <MainScreen status={statusRecord()} />);
        const { upload, download, save } = await fields();
        fireEvent.input(upload, { target: { value: "" } });
        fireEvent.input(download, { target: { value: " 2048 " } });
        fireEvent.click(save);
        await waitFor(() => expect(bridge.callsOf("set_network")).toHaveLength(1));
        expect(bridge.callsOf("set_network")[0]).toEqual({ limits: { uploadKiB: null, downloadKiB: 2048 } });
        await waitFor(() => expect(download.value).toBe("2048"));
        expect(upload.value).toBe("");
        expect(screen.queryByRole("alert")).toBeNull();
        // The proxy's choice stays where it was.
        expect((screen.getByRole("combobox", { name: "Прокси" }) as HTMLSelectElement).value).toBe("system");
      });

      it("refuses what is not a whole number in range without sending it", async () => {
        const bridge = keepingLimits({ uploadKiB: null, downloadKiB: null });
        renderWith(bridge, <MainScreen status={statusRecord()} />);
        const { upload, save } = await fields();
        for (const typed of ["1.5", "0", "-3", "abc", "10000001", "1e3"]) {
          fireEvent.input(upload, { target: { value: typed } });
          fireEvent.click(save);
          expect(await screen.findByText(kBadLimitText)).toBeTruthy();
        }
        expect(bridge.callsOf("set_network")).toEqual([]);
        fireEvent.input(upload, { target: { value: "10000000" } });
        fireEvent.click(save);
        await waitFor(() => expect(bridge.callsOf("set_network")).toHaveLength(1));
        expect(bridge.callsOf("set_network")[0]).toEqual({ limits: { uploadKiB: 10000000, downloadKiB: null } });
        await waitFor(() => expect(screen.queryByText(kBadLimitText)).toBeNull());
      });

      it("says why the program refused the limits", async () => {
        const bridge = frameDouble({
          autostart_state: () => ({ enabled: true }),
          set_network: () => {
            throw "Не удалось сохранить: диск заполнен";
          },
        });
        renderWith(bridge, <MainScreen status={statusRecord()} />);
        const { download, save } = await fields();
        fireEvent.input(download, { target: { value: "100" } });
        fireEvent.click(save);
        expect(await screen.findByText("Не удалось сохранить: диск заполнен")).toBeTruthy();
      });
    });
  });
});
