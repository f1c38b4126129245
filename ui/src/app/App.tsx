// Chooses the screen from the status record; screens never navigate themselves.
import { FolderChoice } from "../signin/FolderChoice";
import { SignIn } from "../signin/SignIn";
import type { StatusRecord } from "../types";
import { useRecord } from "../hooks";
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
  const status = useRecord<StatusRecord>("state", "status", normalise);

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
