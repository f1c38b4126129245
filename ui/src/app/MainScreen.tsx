// Header, update bar, tabs and footer around the chosen tab.
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { BackupTab } from "../backup/BackupTab";
import { Button, IconButton, Logo } from "../components";
import { errorText } from "../format";
import { FolderIcon, SettingsIcon, SignOutIcon } from "../icons";
import { SafeTab } from "../safe/SafeTab";
import { SyncTab } from "../sync/SyncTab";
import type { StatusRecord, UpdateState } from "../types";
import { useFire, useRecord } from "../hooks";
import { readTab, writeTab, type TabName } from "./tabMemory";
import { SettingsDialog } from "./SettingsDialog";
import { UpdateBar } from "./UpdateBar";

const kTabs: { name: TabName; title: string }[] = [
  { name: "sync", title: "Синхронизация" },
  { name: "backup", title: "Резервная копия" },
  { name: "safe", title: "Сейф" },
];

export function MainScreen({ status }: { status: StatusRecord }) {
  const bridge = useBridge();
  const fire = useFire();
  const [tab, setTab] = useState<TabName>(readTab);
  const update = useRecord<UpdateState>("update_state", "update");
  const [installError, setInstallError] = useState("");
  const [settingsOpen, setSettingsOpen] = useState(false);

  const choose = (name: TabName) => {
    setTab(name);
    writeTab(name);
  };

  // Pending deletions the file manager's menu asked to delete on the disk too.
  const [deleteAsked, setDeleteAsked] = useState<string[] | null>(null);
  // "Синхронизировать сейчас" from the file manager's menu during the network's pause.
  const [onceAsked, setOnceAsked] = useState(false);

  // The host asks for a tab when the user clicks one of its notifications or the file manager's
  // menu; the menu may ask for the deletion's confirmation too.
  useEffect(
    () =>
      bridge.listen<{ tab?: unknown; confirmDelete?: unknown; syncOnce?: unknown }>("show_tab", (payload) => {
        const wanted = payload?.tab;
        if (!kTabs.some(({ name }) => name === wanted)) return;
        choose(wanted as TabName);
        const paths = payload?.confirmDelete;
        if (wanted === "sync" && Array.isArray(paths) && paths.length > 0 && paths.every((p) => typeof p === "string")) {
          setDeleteAsked(paths as string[]);
        }
        if (wanted === "sync" && payload?.syncOnce === true) setOnceAsked(true);
      }),
    [bridge],
  );

  const install = () => {
    bridge.invoke("install_update").catch((reason) => setInstallError(errorText(reason)));
  };

  const account = status.name || status.email || "";

  return (
    <div class="screen main-screen">
      <header class="header">
        <Logo height={26} />
        <span class="header-end">
          <span class="account ellipsis" title={status.email ?? undefined}>
            {account}
          </span>
          <IconButton label="Настройки" onClick={() => setSettingsOpen(true)}>
            <SettingsIcon size={18} aria-hidden="true" />
          </IconButton>
        </span>
      </header>
      {settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} />}
      {update && <UpdateBar update={update} error={installError} onInstall={install} />}
      <div class="tabs" role="tablist" aria-label="Разделы">
        {kTabs.map(({ name, title }) => (
          <button
            key={name}
            type="button"
            role="tab"
            id={`tab-${name}`}
            class="tab"
            aria-selected={tab === name}
            aria-controls="tab-panel"
            onClick={() => choose(name)}
          >
            {title}
          </button>
        ))}
      </div>
      <div class="tab-panel" id="tab-panel" role="tabpanel" aria-labelledby={`tab-${tab}`}>
        {tab === "sync" && (
          <SyncTab
            status={status}
            deleteAsked={deleteAsked}
            onDeleteTaken={() => setDeleteAsked(null)}
            onceAsked={onceAsked}
            onOnceTaken={() => setOnceAsked(false)}
          />
        )}
        {tab === "backup" && <BackupTab />}
        {tab === "safe" && <SafeTab />}
      </div>
      <footer class="footer">
        <span class="footer-folder" title={status.folder ?? undefined}>
          <FolderIcon size={16} aria-hidden="true" />
          <span class="ellipsis-start">
            <bdi>{status.folder ?? ""}</bdi>
          </span>
        </span>
        {update && <span class="small muted version">{`Версия ${update.current}`}</span>}
        <Button kind="text" class="btn-small signout" onClick={() => fire("logout")}>
          <SignOutIcon size={16} aria-hidden="true" />
          Выйти
        </Button>
      </footer>
    </div>
  );
}
