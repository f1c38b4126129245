import { act, fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { DeleteDialog, summaryText } from "../src/dialog/DeleteDialog";
import type { Handler } from "../src/bridge";
import type { Confirmation } from "../src/types";
import { deferred, frameDouble, renderWith } from "./helpers";

function confirmation(over: Partial<Confirmation> = {}): Confirmation {
  return { id: "c-1", state: "pending", required: ["password", "totp", "email"], done: [], ...over };
}

function openDialog(handlers: Record<string, Handler>, paths = ["a.txt"]) {
  const bridge = frameDouble(handlers);
  const onClose = vi.fn();
  renderWith(bridge, <DeleteDialog paths={paths} onClose={onClose} />);
  return { bridge, onClose };
}

const step = (factor: string) => document.querySelector(`[data-factor="${factor}"]`) as HTMLElement;
const confirmButton = () => screen.getByRole("button", { name: "Подтвердить" }) as HTMLButtonElement;
const codeInput = () => screen.getByRole("dialog").querySelector("input") as HTMLInputElement;

describe("summary", () => {
  it.each([
    [["a"], "a"],
    [["a", "b"], "2 объекта: a, b"],
    [["a", "b", "c"], "3 объекта: a, b, c"],
    [["a", "b", "c", "d", "e"], "5 объектов: a, b, c…"],
    [Array.from({ length: 21 }, (_, i) => `f${i}`), "21 объект: f0, f1, f2…"],
  ])("%o → %s", (paths, text) => {
    expect(summaryText(paths)).toBe(text);
  });
});

describe("deletion dialog", () => {
  it("starts delete_remote once with its paths and waits with no way to close", async () => {
    const answer = deferred<Confirmation>();
    const { bridge } = openDialog({ delete_remote: () => answer.promise }, ["a", "b", "c", "d", "e"]);
    expect(screen.getByText("Отправляем код…")).toBeTruthy();
    expect(screen.getByText("5 объектов: a, b, c…")).toBeTruthy();
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    await act(async () => answer.resolve(confirmation()));
    expect(bridge.callsOf("delete_remote")).toEqual([{ paths: ["a", "b", "c", "d", "e"] }]);
    expect(screen.queryByText("Отправляем код…")).toBeNull();
  });

  it("uses a given start action instead of delete_remote", async () => {
    const bridge = frameDouble();
    const start = vi.fn(async () => confirmation({ required: ["email"] }));
    renderWith(bridge, <DeleteDialog paths={["x"]} start={start} onClose={() => {}} />);
    await screen.findByText("Мы отправили код на вашу почту");
    expect(start).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("delete_remote")).toEqual([]);
  });

  it("marks done factors and the current one, and asks for it", async () => {
    openDialog({ delete_remote: () => confirmation({ done: ["password"] }) });
    await screen.findByText("Введите код из приложения на телефоне");
    expect(step("password").className).toContain("step-done");
    expect(step("totp").getAttribute("aria-current")).toBe("step");
    expect(step("email").className).not.toMatch(/step-(done|active)/);
    expect(within(step("totp")).getByText("Аутентификатор")).toBeTruthy();
    expect(codeInput().type).toBe("text");
    expect(codeInput().inputMode).toBe("numeric");
    expect(document.activeElement).toBe(codeInput());
    expect(screen.getByLabelText("Аутентификатор")).toBe(codeInput());
  });

  it("asks for the password in a password field, and not with white space only", async () => {
    openDialog({ delete_remote: () => confirmation() });
    await screen.findByText("Введите пароль от диска");
    expect(codeInput().type).toBe("password");
    expect(confirmButton().disabled).toBe(true);
    fireEvent.input(codeInput(), { target: { value: "   " } });
    expect(confirmButton().disabled).toBe(true);
    fireEvent.input(codeInput(), { target: { value: " pw " } });
    expect(confirmButton().disabled).toBe(false);
  });

  it("a wrong code shows the error, empties the input and keeps the factor", async () => {
    const { bridge } = openDialog({
      delete_remote: () => confirmation({ done: ["password"] }),
      submit_factor: () => {
        throw "Неверный код";
      },
    });
    await screen.findByText("Введите код из приложения на телефоне");
    fireEvent.input(codeInput(), { target: { value: "111111" } });
    fireEvent.click(confirmButton());
    expect((await screen.findByRole("alert")).textContent).toBe("Неверный код");
    expect(codeInput().value).toBe("");
    expect(step("totp").getAttribute("aria-current")).toBe("step");
    expect(bridge.callsOf("submit_factor")).toEqual([{ id: "c-1", factor: "totp", code: "111111" }]);
  });

  it("allows one submission at a time and moves on with the answer", async () => {
    const answer = deferred<Confirmation>();
    const { bridge } = openDialog({ delete_remote: () => confirmation(), submit_factor: () => answer.promise });
    await screen.findByText("Введите пароль от диска");
    fireEvent.input(codeInput(), { target: { value: "pw" } });
    fireEvent.click(confirmButton());
    expect(confirmButton().disabled).toBe(true);
    fireEvent.submit(codeInput().form!);
    expect(bridge.callsOf("submit_factor")).toHaveLength(1);
    await act(async () => answer.resolve(confirmation({ done: ["password"] })));
    await screen.findByText("Введите код из приложения на телефоне");
    expect(codeInput().value).toBe("");
    expect(step("password").className).toContain("step-done");
  });

  it("completed: tells where the files are and closes on Готово", async () => {
    const { onClose } = openDialog({
      delete_remote: () => confirmation({ required: ["email"] }),
      submit_factor: () => confirmation({ required: ["email"], done: ["email"], state: "completed" }),
    });
    await screen.findByText("Мы отправили код на вашу почту");
    fireEvent.input(codeInput(), { target: { value: "4242" } });
    fireEvent.click(confirmButton());
    await screen.findByText("Удалено на диске. Файлы лежат в корзине диска 30 дней.");
    fireEvent.click(screen.getByRole("button", { name: "Готово" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ state: "expired" }, "Запрос отменён. Файлы на диске не тронуты."],
    [{ state: "expired", failure: null }, "Запрос отменён. Файлы на диске не тронуты."],
    [{ state: "failed", failure: "Слишком много попыток" }, "Запрос отменён: Слишком много попыток. Файлы на диске не тронуты."],
  ])("%o shows %s", async (over, text) => {
    const { bridge, onClose } = openDialog({ delete_remote: () => confirmation(over as Partial<Confirmation>) });
    await screen.findByText(text);
    expect(screen.queryByRole("button", { name: "Подтвердить" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Закрыть" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("cancel_confirmation")).toEqual([]);
  });

  it("a failed start shows its text and can be closed", async () => {
    const { onClose } = openDialog({
      delete_remote: () => {
        throw "Нечего удалять";
      },
    });
    expect((await screen.findByRole("alert")).textContent).toBe("Нечего удалять");
    fireEvent.click(screen.getByRole("button", { name: "Закрыть" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("Отмена while pending cancels the confirmation without waiting for it", async () => {
    const never = deferred<null>();
    const { bridge, onClose } = openDialog({
      delete_remote: () => confirmation({ id: "c-9" }),
      cancel_confirmation: () => never.promise,
    });
    await screen.findByText("Введите пароль от диска");
    fireEvent.click(screen.getByRole("button", { name: "Отмена" }));
    expect(bridge.callsOf("cancel_confirmation")).toEqual([{ id: "c-9" }]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a factor it does not know gets no title or hint but can still be answered", async () => {
    const { bridge } = openDialog({
      delete_remote: () => confirmation({ required: ["hardware_key"] }),
      submit_factor: () => confirmation({ required: ["hardware_key"], done: ["hardware_key"], state: "completed" }),
    });
    await waitFor(() => expect(step("hardware_key")).toBeTruthy());
    expect(step("hardware_key").textContent).toBe("");
    fireEvent.input(codeInput(), { target: { value: "x" } });
    fireEvent.click(confirmButton());
    await screen.findByText("Удалено на диске. Файлы лежат в корзине диска 30 дней.");
    expect(bridge.callsOf("submit_factor")[0]).toEqual({ id: "c-1", factor: "hardware_key", code: "x" });
  });
});
