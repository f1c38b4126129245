// Stands in for the desktop host when the built UI is looked at in a browser:
// the bridge double answers behind the host's own channel.
import { kTabKey } from "../app/tabMemory";
import { createBridgeDouble } from "../bridge";
import { kPressAfterLoad, kScenarios, kTabOf } from "./scenarios";

const name = new URLSearchParams(window.location.search).get("scenario") ?? "signin";
const double = createBridgeDouble(kScenarios[name] ?? kScenarios.signin);
window.localStorage.setItem(kTabKey, kTabOf[name] ?? "sync");

(window as unknown as { webkit: unknown }).webkit = {
  messageHandlers: {
    ipc: {
      postMessage: ({ cmd, args }: { cmd: string; args: Record<string, unknown> }) =>
        double.invoke(cmd, args).catch((text) => Promise.reject(new Error(String(text)))),
    },
  },
};

const press = kPressAfterLoad[name];
if (press) {
  window.addEventListener("load", () => {
    const tryPress = (left: number) => {
      // A button waits for what it needs (a listing, a record) enabled.
      const target = document.querySelector<HTMLElement>(`${press}:not(:disabled)`);
      if (target) target.click();
      else if (left > 0) setTimeout(() => tryPress(left - 1), 50);
    };
    tryPress(40);
  });
}
