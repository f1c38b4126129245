// Chooses the screen from the status record; screens never navigate themselves.
import { FolderChoice } from "../signin/FolderChoice";
import { SignIn } from "../signin/SignIn";
import { useLayoutEffect, useRef } from "preact/hooks";
import { useBridge } from "../bridge";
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
  const bridge = useBridge();
  const status = useRecord<StatusRecord>("state", "status", normalise);
  const screen = chooseScreen(status);
  const reported = useRef(false);
  // Laid out, not yet painted: the host shows the window now, so its first frame is a screen.
  useLayoutEffect(() => {
    if (screen === "empty" || reported.current) return;
    reported.current = true;
    bridge.invoke("page_ready").catch(() => undefined);
  }, [screen]);

  switch (screen) {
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
