// "Выборочная синхронизация": the disk's folder tree with a check box per folder. Each level
// is read when its folder is opened (`folder_tree`, from the mirror the engine keeps: no
// network). The choices are sent together on "Сохранить": `exclude` for the folders unticked,
// `include` for those ticked again.
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText, IconButton, Modal, Spinner } from "../components";
import { errorText } from "../format";
import { useMounted } from "../hooks";
import { ChevronDownIcon, ChevronIcon } from "../icons";
import type { FolderNode } from "../types";

/** Whether `path` lies below `folder`. */
function isBelow(path: string, folder: string): boolean {
  return path.startsWith(`${folder}/`);
}

export function SelectiveDialog({ onClose }: { onClose: () => void }) {
  const bridge = useBridge();
  const mounted = useMounted();
  // The children of each folder read so far, by the folder's path ("" is the top).
  const [children, setChildren] = useState<Record<string, FolderNode[]>>({});
  const [opened, setOpened] = useState<ReadonlySet<string>>(new Set());
  // What the user changed: path → ticked.
  const [changes, setChanges] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);

  const load = (path: string) => {
    bridge.invoke<FolderNode[]>("folder_tree", { path }).then(
      (list) => mounted.current && setChildren((known) => ({ ...known, [path]: list })),
      (reason) => mounted.current && setError(errorText(reason)),
    );
  };
  useEffect(() => load(""), [bridge]);

  const nodes = new Map<string, FolderNode>();
  for (const list of Object.values(children)) for (const node of list) nodes.set(node.path, node);
  const ticked = (node: FolderNode) => changes.get(node.path) ?? !(node.excluded || node.waiting);
  // A folder is out when it is unticked or lies in a folder that is.
  const outAbove = (path: string) =>
    [...nodes.values()].some((node) => !node.company_root && isBelow(path, node.path) && !ticked(node));

  const toggleOpen = (node: FolderNode) => {
    const next = new Set(opened);
    if (next.has(node.path)) {
      next.delete(node.path);
    } else {
      next.add(node.path);
      if (!children[node.path]) load(node.path);
    }
    setOpened(next);
  };
  const tick = (node: FolderNode, value: boolean) => {
    const next = new Map(changes);
    if (value === !(node.excluded || node.waiting)) next.delete(node.path);
    else next.set(node.path, value);
    setChanges(next);
  };

  const save = () => {
    // A change below a folder that stays out has nothing to do.
    const wanted = [...changes].filter(([path]) => !outAbove(path));
    const exclude = wanted.filter(([, value]) => !value).map(([path]) => path);
    const include = wanted.filter(([, value]) => value).map(([path]) => path);
    setSaving(true);
    setError("");
    (async () => {
      if (exclude.length > 0) await bridge.invoke("exclude", { paths: exclude });
      if (include.length > 0) await bridge.invoke("include", { paths: include });
    })().then(
      () => mounted.current && onClose(),
      (reason) => {
        if (!mounted.current) return;
        setError(errorText(reason));
        setSaving(false);
      },
    );
  };

  const row = (node: FolderNode, parentTicked: boolean) => {
    const isOpen = opened.has(node.path);
    const on = parentTicked && (node.company_root === true || ticked(node));
    const list = children[node.path];
    return (
      <li key={node.path} class="tree-item">
        <div class="tree-row">
          {node.has_children ? (
            <IconButton label={`${isOpen ? "Свернуть" : "Развернуть"} «${node.name}»`} onClick={() => toggleOpen(node)}>
              {isOpen ? <ChevronDownIcon size={16} aria-hidden="true" /> : <ChevronIcon size={16} aria-hidden="true" />}
            </IconButton>
          ) : (
            <span class="tree-spacer" />
          )}
          {node.company_root ? (
            <span class="tree-name">{node.name}</span>
          ) : (
            <label class="tree-name">
              <input
                type="checkbox"
                checked={on}
                disabled={!parentTicked || saving}
                onChange={(e) => tick(node, (e.currentTarget as HTMLInputElement).checked)}
              />
              {node.name}
            </label>
          )}
        </div>
        {isOpen && (list ? <ul class="tree-list">{list.map((child) => row(child, on))}</ul> : <Spinner size={16} />)}
      </li>
    );
  };

  const top = children[""];
  return (
    <Modal title="Выборочная синхронизация">
      <p class="small muted">
        Снимите флажок с папки, чтобы она не хранилась на этом компьютере. Её файлы уйдут отсюда в корзину, на диске
        ничего не изменится; изменённые здесь файлы останутся на месте.
      </p>
      {top ? (
        top.length > 0 ? (
          <ul class="tree-list tree-top" aria-label="Папки на диске">
            {top.map((node) => row(node, true))}
          </ul>
        ) : (
          <p class="muted">На диске пока нет папок</p>
        )
      ) : (
        !error && <Spinner />
      )}
      <ErrorText text={error} />
      <div class="dialog-buttons">
        <Button onClick={onClose} disabled={saving}>
          Отмена
        </Button>
        <Button kind="primary" onClick={save} disabled={saving || changes.size === 0}>
          Сохранить
        </Button>
      </div>
    </Modal>
  );
}
