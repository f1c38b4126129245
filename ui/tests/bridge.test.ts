import { describe, expect, it, vi } from "vitest";
import { CodedRejection, createBridgeDouble, createHostBridge, kEventName } from "../src/bridge";

function hostWindow(postMessage: (m: unknown) => Promise<unknown>): Window {
  const win = new EventTarget() as unknown as Window & { webkit: unknown };
  win.webkit = { messageHandlers: { ipc: { postMessage } } };
  return win;
}

describe("host bridge", () => {
  it("sends the command and its arguments and resolves with the result", async () => {
    const post = vi.fn(async () => ({ state: "idle" }));
    const bridge = createHostBridge(hostWindow(post));
    await expect(bridge.invoke("state")).resolves.toEqual({ state: "idle" });
    await bridge.invoke("pause", { paused: true });
    expect(post.mock.calls).toEqual([[{ cmd: "state", args: {} }], [{ cmd: "pause", args: { paused: true } }]]);
  });

  it("turns the host's Error into its plain text", async () => {
    const bridge = createHostBridge(hostWindow(async () => Promise.reject(new Error("Требуется вход"))));
    await expect(bridge.invoke("login", {})).rejects.toBe("Требуется вход");
  });

  it.each<[string, string, unknown]>([
    ["a coded refusal", '{"code":"safe_closed","text":"«Сейф» закрыт"}', new CodedRejection("«Сейф» закрыт", "safe_closed")],
    ["a text that only starts like one", '{"code": broken', '{"code": broken'],
    ["a code without its text", '{"code":"safe_closed"}', '{"code":"safe_closed"}'],
  ])("reads %s from the host's Error", async (_name, message, expected) => {
    const bridge = createHostBridge(hostWindow(async () => Promise.reject(new Error(message))));
    await expect(bridge.invoke("safe_list", {})).rejects.toEqual(expected);
  });

  it("passes a rejection that carries no text on unchanged", async () => {
    const bridge = createHostBridge(hostWindow(async () => Promise.reject(42)));
    await expect(bridge.invoke("x")).rejects.toBe(42);
  });

  it("resolves a reply without a value as null", async () => {
    const bridge = createHostBridge(hostWindow(async () => undefined));
    await expect(bridge.invoke("logout")).resolves.toBeNull();
  });

  it("asks the host's dialog command for a folder", async () => {
    const post = vi.fn(async () => "/home/u/Папка");
    const bridge = createHostBridge(hostWindow(post));
    await expect(bridge.dialogOpen({ directory: true, multiple: false, title: "Папка для Ostrel" })).resolves.toBe(
      "/home/u/Папка",
    );
    expect(post).toHaveBeenCalledWith({
      cmd: "dialog_open",
      args: { directory: true, multiple: false, title: "Папка для Ostrel" },
    });
  });

  it("delivers only the events asked for, until unlistened", () => {
    const win = hostWindow(async () => null);
    const bridge = createHostBridge(win);
    const got: unknown[] = [];
    const unlisten = bridge.listen("status", (p) => got.push(p));
    const send = (event: string, payload: unknown) =>
      win.dispatchEvent(new CustomEvent(kEventName, { detail: { event, payload } }));
    send("status", 1);
    send("update", 2);
    unlisten();
    send("status", 3);
    expect(got).toEqual([1]);
  });
});

describe("bridge double", () => {
  it("rejects with what a handler throws and records every call", async () => {
    const double = createBridgeDouble({
      login: () => {
        throw "need_totp";
      },
    });
    await expect(double.invoke("login", { email: "a" })).rejects.toBe("need_totp");
    await expect(double.invoke("nope")).rejects.toMatch(/nope/);
    expect(double.calls).toEqual([
      { cmd: "login", args: { email: "a" } },
      { cmd: "nope", args: {} },
    ]);
  });
});
