// Chooses the screen from the status record; screens never navigate themselves.
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { FolderChoice } from "../signin/FolderChoice";
import { SignIn } from "../signin/SignIn";
import type { StatusRecord } from "../types";
import { MainScreen } from "./MainScreen";

export type Screen = "empty" | "login" | "folder" | "main";

export function chooseScreen(status: StatusRecord | null): Screen {
  if (!status) return "empty";
  if (status.state === "login") return "login";
  if (status.state === "setup" || !status.folder) return "folder";
  return "main";
}

/** Records come from the native side; a missing list must not break the screens. */
function normalise(record: StatusRecord): StatusRecord {
  return Array.isArray(record.pending) ? record : { ...record, pending: [] };
}

export function App() {
  const bridge = useBridge();
  const [status, setStatus] = useState<StatusRecord | null>(null);

  useEffect(() => {
    let alive = true;
    const unlisten = bridge.listen<StatusRecord>("status", (record) => setStatus(normalise(record)));
    bridge.invoke<StatusRecord>("state").then(
      (record) => alive && setStatus(normalise(record)),
      () => {},
    );
    return () => {
      alive = false;
      unlisten();
    };
  }, [bridge]);

  switch (chooseScreen(status)) {
    case "empty":
      return <div class="screen-empty" />;
    case "login":
      return <SignIn status={status!} />;
    case "folder":
      return <FolderChoice />;
    case "main":
      return <MainScreen status={status!} />;
  }
}
