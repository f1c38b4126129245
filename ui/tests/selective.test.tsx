import { act, fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { SettingsDialog } from "../src/app/SettingsDialog";
import { SelectiveDialog } from "../src/sync/SelectiveDialog";
import { SyncTab } from "../src/sync/SyncTab";
import type { FolderNode, StatusRecord } from "../src/types";
import { frameDouble, renderWith, statusRecord } from "./helpers";

const folder = (path: string, over: Partial<FolderNode> = {}): FolderNode => ({
  name: path.split("/").pop()!,
  path,
  excluded: false,
  waiting: false,
  has_children: false,
  ...over,
});

// A disk of: Документы (with Отчёты and Архив, Архив left out), Фото, and the company's root.
const kTree: Record<string, FolderNode[]> = {
  "": [
    folder("Документы", { has_children: true }),
    folder("Фото"),
    folder("Файлы компании", { has_children: true, company_root: true }),
  ],
  Документы: [folder("Документы/Архив", { excluded: true, has_children: true }), folder("Документы/Отчёты")],
  "Документы/Архив": [folder("Документы/Архив/2023")],
  "Файлы компании": [folder("Файлы компании/Общее")],
};

function renderDialog() {
  const bridge = frameDouble({
    folder_tree: ({ path }) => kTree[path as string] ?? [],
    exclude: () => null,
    include: () => null,
  });
  let closed = 0;
  renderWith(bridge, <SelectiveDialog onClose={() => (closed += 1)} />);
  return { bridge, closed: () => closed };
}

const box = (name: string) => screen.getByRole("checkbox", { name }) as HTMLInputElement;
const expand = (name: string) => fireEvent.click(screen.getByRole("button", { name: `Развернуть «${name}»` }));

describe("the folder tree", () => {
  it("reads each level only when its folder is opened", async () => {
    const { bridge } = renderDialog();
    await screen.findByRole("checkbox", { name: "Документы" });
    expect(bridge.callsOf("folder_tree")).toEqual([{ path: "" }]);
    expect(screen.queryByRole("checkbox", { name: "Отчёты" })).toBeNull();

    expand("Документы");
    await screen.findByRole("checkbox", { name: "Отчёты" });
    expect(bridge.callsOf("folder_tree")).toEqual([{ path: "" }, { path: "Документы" }]);
    // Closed and opened again: what was read is kept.
    fireEvent.click(screen.getByRole("button", { name: "Свернуть «Документы»" }));
    expand("Документы");
    expect(bridge.callsOf("folder_tree")).toHaveLength(2);
  });

  it("ticks what syncs; a folder below one left out is unticked and cannot be ticked", async () => {
    renderDialog();
    await screen.findByRole("checkbox", { name: "Документы" });
    expect(box("Документы").checked).toBe(true);
    expect(box("Фото").checked).toBe(true);
    // The company's root has no box of its own; its folders have.
    expect(screen.queryByRole("checkbox", { name: "Файлы компании" })).toBeNull();
    expand("Файлы компании");
    expect((await screen.findByRole("checkbox", { name: "Общее" }) as HTMLInputElement).checked).toBe(true);

    expand("Документы");
    await screen.findByRole("checkbox", { name: "Архив" });
    expect(box("Архив").checked).toBe(false);
    expand("Архив");
    const inner = (await screen.findByRole("checkbox", { name: "2023" })) as HTMLInputElement;
    expect(inner.checked).toBe(false);
    expect(inner.disabled).toBe(true);
  });

  it("sends the folders unticked to exclude and those ticked again to include, then closes", async () => {
    const { bridge, closed } = renderDialog();
    await screen.findByRole("checkbox", { name: "Фото" });
    const save = screen.getByRole("button", { name: "Сохранить" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(box("Фото"));
    expand("Документы");
    await screen.findByRole("checkbox", { name: "Архив" });
    fireEvent.click(box("Архив"));
    // Unticking and ticking again is no change.
    fireEvent.click(box("Отчёты"));
    fireEvent.click(box("Отчёты"));
    fireEvent.click(save);
    await waitFor(() => expect(closed()).toBe(1));
    expect(bridge.callsOf("exclude")).toEqual([{ paths: ["Фото"] }]);
    expect(bridge.callsOf("include")).toEqual([{ paths: ["Документы/Архив"] }]);
  });

  it("drops a change below a folder that is being left out, and shows a refusal", async () => {
    const bridge = frameDouble({
      folder_tree: ({ path }) => kTree[path as string] ?? [],
      exclude: () => Promise.reject("На диске нет папки Документы"),
    });
    renderWith(bridge, <SelectiveDialog onClose={() => {}} />);
    await screen.findByRole("checkbox", { name: "Документы" });
    expand("Документы");
    await screen.findByRole("checkbox", { name: "Отчёты" });
    fireEvent.click(box("Отчёты"));
    fireEvent.click(box("Документы"));
    expect(box("Отчёты").disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Сохранить" }));
    expect(await screen.findByText("На диске нет папки Документы")).toBeTruthy();
    expect(bridge.callsOf("exclude")).toEqual([{ paths: ["Документы"] }]);
  });
});

describe("the sync tab", () => {
  function renderTab(over: Partial<StatusRecord>) {
    const bridge = frameDouble({ include: () => null, exclude: () => null, folder_tree: () => [] });
    renderWith(bridge, <SyncTab status={statusRecord(over)} />);
    return bridge;
  }

  it("asks about a waiting folder with its size, and each button answers for it", async () => {
    const bridge = renderTab({
      waiting_folders: [{ path: "Видео", name: "Видео", size: 1.5 * 1024 * 1024 * 1024 }],
    });
    const row = screen.getByText("Новая папка на диске: Видео, 1,5 ГБ").closest("li") as HTMLElement;
    fireEvent.click(within(row).getByRole("button", { name: "Загрузить" }));
    fireEvent.click(within(row).getByRole("button", { name: "Не загружать" }));
    await act(async () => {});
    expect(bridge.callsOf("include")).toEqual([{ paths: ["Видео"] }]);
    expect(bridge.callsOf("exclude")).toEqual([{ paths: ["Видео"] }]);
  });

  it("lists the files kept from folders left out, with one click to take the folder in", async () => {
    const bridge = renderTab({
      left_out: [
        { path: "Архив/черновик.docx", folder: "Архив 2024" },
        { path: "Старое/x.txt", folder: "" },
      ],
    });
    expect(screen.getAllByText("Не синхронизируется: папка исключена")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Включить папку «Архив 2024»" }));
    await act(async () => {});
    expect(bridge.callsOf("include")).toEqual([{ paths: ["Архив 2024"] }]);
    // A folder the disk no longer has cannot be taken in.
    expect(screen.getAllByRole("button", { name: /Включить папку/ })).toHaveLength(1);
  });

  it("shows neither card when nothing waits or stays", () => {
    renderTab({});
    expect(screen.queryByText(/Новая папка на диске/)).toBeNull();
    expect(screen.queryByText("Не синхронизируется: папка исключена")).toBeNull();
  });

  it("opens the folder tree from its button", async () => {
    const bridge = renderTab({});
    fireEvent.click(screen.getByRole("button", { name: "Выборочная синхронизация" }));
    expect(await screen.findByRole("dialog", { name: "Выборочная синхронизация" })).toBeTruthy();
    expect(bridge.callsOf("folder_tree")).toEqual([{ path: "" }]);
  });
});

describe("the settings for new folders", () => {
  it("shows the rule and sends each change whole", async () => {
    const bridge = frameDouble({
      autostart_state: () => ({ enabled: true }),
      set_new_folders: () => null,
    });
    renderWith(bridge, <SettingsDialog onClose={() => {}} />);
    const limit = (await screen.findByRole("spinbutton", { name: "Размер папки, МБ" })) as HTMLInputElement;
    await waitFor(() => expect(limit.value).toBe("500"));
    fireEvent.input(limit, { target: { value: "1" } });
    fireEvent.blur(limit);
    await waitFor(() => expect(bridge.callsOf("set_new_folders")).toHaveLength(1));
    fireEvent.click(screen.getByRole("switch", { name: /Не загружать новые папки без спроса/ }));
    await waitFor(() => expect(bridge.callsOf("set_new_folders")).toHaveLength(2));
    expect(bridge.callsOf("set_new_folders")).toEqual([
      { ask_large: true, ask_above_mb: 1, ask_all: false },
      { ask_large: true, ask_above_mb: 1, ask_all: true },
    ]);
  });
});
