// The chosen tab survives restarts in the web view's local storage.
export type TabName = "sync" | "backup" | "safe";

export const kTabKey = "ostrel-tab";

export function readTab(): TabName {
  try {
    const stored = window.localStorage.getItem(kTabKey);
    return stored === "backup" || stored === "safe" ? stored : "sync";
  } catch {
    return "sync";
  }
}

export function writeTab(tab: TabName): void {
  try {
    window.localStorage.setItem(kTabKey, tab);
  } catch {
    // Not remembering the tab is harmless.
  }
}
