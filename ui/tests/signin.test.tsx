import { act, fireEvent, screen, waitFor } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { FolderChoice } from "../src/signin/FolderChoice";
import { SignIn, filterCode } from "../src/signin/SignIn";
import type { Handler } from "../src/bridge";
import { deferred, frameDouble, renderWith, statusRecord } from "./helpers";

const loginStatus = (over = {}) => statusRecord({ state: "login", message: "", folder: null, name: null, ...over });

function renderSignIn(login: Handler, over = {}) {
  const bridge = frameDouble({ login });
  renderWith(bridge, <SignIn status={loginStatus(over)} />);
  return bridge;
}

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const submitButton = () => screen.getByRole("button", { name: /Войти|Проверяем…/ }) as HTMLButtonElement;

function fillCredentials() {
  fireEvent.input(input("Почта"), { target: { value: "anna@example.ru" } });
  fireEvent.input(input("Пароль"), { target: { value: "secret pw" } });
}

const needTotp: Handler = () => {
  throw "need_totp";
};

async function reachCodeStep(bridge: ReturnType<typeof renderSignIn>) {
  fillCredentials();
  fireEvent.click(submitButton());
  await screen.findByRole("heading", { name: "Код из приложения" });
  return bridge;
}

describe("sign-in, credentials step", () => {
  it("prefills the default server when the record has none and sends totp null", async () => {
    const bridge = renderSignIn(() => null, { server: "", email: null });
    expect(input("Почта").value).toBe("");
    fillCredentials();
    fireEvent.click(submitButton());
    await waitFor(() => expect(submitButton().disabled).toBe(false));
    expect(bridge.callsOf("login")).toEqual([
      { server: "https://disk.ostrel.ru", email: "anna@example.ru", password: "secret pw", totp: null },
    ]);
  });

  it("keeps the record's server while its field is hidden, and shows it on request", () => {
    renderSignIn(() => null, { server: "https://disk.example.ru", email: "u@example.ru" });
    expect(input("Почта").value).toBe("u@example.ru");
    expect(screen.queryByLabelText("Адрес диска")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Другой адрес диска" }));
    expect(input("Адрес диска").value).toBe("https://disk.example.ru");
    expect(screen.queryByRole("button", { name: "Другой адрес диска" })).toBeNull();
  });

  it("is busy while the request runs and shows a rejection", async () => {
    const answer = deferred<null>();
    renderSignIn(() => answer.promise);
    fillCredentials();
    fireEvent.click(submitButton());
    expect(submitButton().textContent).toBe("Проверяем…");
    expect(submitButton().disabled).toBe(true);
    await act(async () => answer.reject("Адрес диска должен начинаться с https://"));
    expect(screen.getByRole("alert").textContent).toBe("Адрес диска должен начинаться с https://");
    await waitFor(() => expect(submitButton().textContent).toBe("Войти"));
  });

  it("shows the generic text for a rejection that is not text", async () => {
    renderSignIn(() => Promise.reject({ code: 1 }));
    fillCredentials();
    fireEvent.click(submitButton());
    expect((await screen.findByRole("alert")).textContent).toBe("Что-то пошло не так");
  });

  it("opens the disk's site for a new account", () => {
    const bridge = renderSignIn(() => null);
    fireEvent.click(screen.getByRole("button", { name: /Нет аккаунта\? Создать на сайте/ }));
    expect(bridge.callsOf("open_web")).toEqual([{ page: "login" }]);
  });
});

describe("sign-in, code step", () => {
  it("appears on need_totp without an error, with the status message kept", async () => {
    const bridge = renderSignIn(needTotp, { message: "Устройство отключено. Войдите заново" });
    expect(screen.getByText("Устройство отключено. Войдите заново")).toBeTruthy();
    await reachCodeStep(bridge);
    expect(screen.getByText("Устройство отключено. Войдите заново")).toBeTruthy();
    expect(screen.queryByText("need_totp")).toBeNull();
    expect(document.activeElement).toBe(input("Код из приложения"));
  });

  it.each([
    ["12 34", "1234"],
    ["12ж3", "123"],
    ["ab-CD-12", "ab-CD-12"],
    ["１２３", ""],
    ["x_y.z", "xyz"],
  ])("keeps only digits, Latin letters and hyphens: %s → %s", (typed, kept) => {
    expect(filterCode(typed)).toBe(kept);
  });

  it("drops other characters from the field as they are typed, and needs six characters", async () => {
    const bridge = renderSignIn(needTotp);
    await reachCodeStep(bridge);
    const code = input("Код из приложения");
    fireEvent.input(code, { target: { value: "12 3ж4" } });
    expect(code.value).toBe("1234");
    expect(submitButton().disabled).toBe(true);
    fireEvent.input(code, { target: { value: "1234 " } });
    expect(code.value).toBe("1234");
    fireEvent.input(code, { target: { value: "12345-" } });
    expect(submitButton().disabled).toBe(false);
  });

  it("sends the code with the credentials; a wrong code shows the error and empties the code", async () => {
    let calls = 0;
    const bridge = renderSignIn(() => {
      calls += 1;
      throw calls === 1 ? "need_totp" : "Неверный код";
    });
    await reachCodeStep(bridge);
    fireEvent.input(input("Код из приложения"), { target: { value: "654321" } });
    fireEvent.click(submitButton());
    expect((await screen.findByRole("alert")).textContent).toBe("Неверный код");
    expect(input("Код из приложения").value).toBe("");
    expect(screen.getByRole("heading", { name: "Код из приложения" })).toBeTruthy();
    expect(bridge.callsOf("login")[1]).toEqual({
      server: "https://disk.example.ru",
      email: "anna@example.ru",
      password: "secret pw",
      totp: "654321",
    });
  });

  it("after Назад the next Войти sends totp null", async () => {
    const bridge = renderSignIn(needTotp);
    await reachCodeStep(bridge);
    fireEvent.input(input("Код из приложения"), { target: { value: "123" } });
    fireEvent.click(screen.getByRole("button", { name: "Назад" }));
    expect(screen.getByRole("heading", { name: "Вход" })).toBeTruthy();
    expect(input("Почта").value).toBe("anna@example.ru");
    fireEvent.click(submitButton());
    await screen.findByRole("heading", { name: "Код из приложения" });
    expect(bridge.callsOf("login").map((a) => a.totp)).toEqual([null, null]);
    expect(input("Код из приложения").value).toBe("");
  });
});

describe("folder choice", () => {
  const start = () => screen.getByRole("button", { name: "Начать синхронизацию" }) as HTMLButtonElement;

  it("shows the default folder and cannot start before it arrives", async () => {
    const answer = deferred<string>();
    renderWith(frameDouble({ default_folder: () => answer.promise }), <FolderChoice />);
    expect(start().disabled).toBe(true);
    await act(async () => answer.resolve("/home/u/Ostrel"));
    expect(screen.getByTestId("folder-path").textContent).toBe("/home/u/Ostrel");
    expect(screen.getByTitle("/home/u/Ostrel")).toBeTruthy();
    expect(start().disabled).toBe(false);
  });

  it("replaces the path with the folder picked in the dialog; cancelling changes nothing", async () => {
    const picks: (string | null)[] = ["/media/disk/Работа", null];
    const bridge = frameDouble({ dialog_open: () => picks.shift() ?? null });
    renderWith(bridge, <FolderChoice />);
    await screen.findByText("/home/u/Ostrel");
    const choose = screen.getByRole("button", { name: "Выбрать другую папку" });
    fireEvent.click(choose);
    await screen.findByText("/media/disk/Работа");
    fireEvent.click(choose);
    await waitFor(() => expect(bridge.callsOf("dialog_open")).toHaveLength(2));
    expect(screen.getByTestId("folder-path").textContent).toBe("/media/disk/Работа");
    expect(bridge.callsOf("dialog_open")[0]).toEqual({ directory: true, multiple: false, title: "Папка для Ostrel" });
  });

  it("stays busy after a successful set_folder", async () => {
    const bridge = frameDouble({ set_folder: () => null });
    renderWith(bridge, <FolderChoice />);
    await screen.findByText("/home/u/Ostrel");
    fireEvent.click(start());
    await waitFor(() => expect(bridge.callsOf("set_folder")).toEqual([{ folder: "/home/u/Ostrel" }]));
    await Promise.resolve();
    expect(start().disabled).toBe(true);
  });

  it("shows a rejection and allows another try with the same path", async () => {
    const bridge = frameDouble({
      set_folder: () => {
        throw "Не удалось создать папку: Permission denied";
      },
    });
    renderWith(bridge, <FolderChoice />);
    await screen.findByText("/home/u/Ostrel");
    fireEvent.click(start());
    expect((await screen.findByRole("alert")).textContent).toBe("Не удалось создать папку: Permission denied");
    expect(start().disabled).toBe(false);
    expect(screen.getByTestId("folder-path").textContent).toBe("/home/u/Ostrel");
  });
});
