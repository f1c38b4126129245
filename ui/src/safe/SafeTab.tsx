// The Safe tab: set up in the browser, closed, or open; asked again every 30 seconds while shown,
// and at once when the window comes back while the Safe is not set up yet.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText, IntroCard } from "../components";
import { errorText } from "../format";
import { useMounted, useNewerAnswers, useOpen } from "../hooks";
import { ExternalLinkIcon, KeyholeLockIcon } from "../icons";
import type { SafeState } from "../types";
import { SafeBrowser } from "./SafeBrowser";
import { UnlockForm } from "./UnlockForm";

export const kSafePollMs = 30_000;

export type SafeView = "error" | "none" | "setup" | "unlock" | "browser";

export function chooseSafeView(state: SafeState | null, error: string): SafeView {
  if (error) return "error";
  if (!state) return "none";
  if (!state.enabled) return "setup";
  return state.open ? "browser" : "unlock";
}

export function SafeTab() {
  const bridge = useBridge();
  const mounted = useMounted();
  const newer = useNewerAnswers();
  const [state, setState] = useState<SafeState | null>(null);
  const [error, setError] = useState("");

  const refresh = useCallback(() => {
    const current = newer();
    bridge.invoke<SafeState>("safe_state").then(
      (next) => {
        if (!mounted.current || !current()) return;
        setState(next);
        setError("");
      },
      (reason) => mounted.current && current() && setError(errorText(reason)),
    );
  }, [bridge]);

  // While the Safe is not set up, coming back to the window (from the browser, where it is
  // switched on) asks at once rather than at the next poll.
  const settingUp = useRef(false);
  settingUp.current = chooseSafeView(state, error) === "setup";

  useEffect(() => {
    refresh();
    const timer = setInterval(refresh, kSafePollMs);
    const onFocus = () => settingUp.current && refresh();
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [refresh]);

  let view;
  switch (chooseSafeView(state, error)) {
    case "error":
      view = <ErrorText text={error} />;
      break;
    case "none":
      view = null;
      break;
    case "setup":
      view = <SetupCard />;
      break;
    case "unlock":
      view = <UnlockForm onOpened={refresh} />;
      break;
    case "browser":
      view = <SafeBrowser onClosed={refresh} />;
      break;
  }
  return <div class="tab-content safe-tab">{view}</div>;
}

function SetupCard() {
  const opener = useOpen();
  return (
    <IntroCard icon={<KeyholeLockIcon size={32} />} title="«Сейф» с шифрованием">
      <p class="muted">
        Файлы «Сейфа» шифруются на вашем устройстве, и прочитать их можете только вы. Включите «Сейф» в браузере: там
        задаётся фраза и выдаётся ключ восстановления. Потом он откроется и здесь.
      </p>
      <Button kind="primary" big onClick={() => opener.open("browser", "open_web", { page: "vault" })}>
        <ExternalLinkIcon size={18} aria-hidden="true" />
        Включить в браузере
      </Button>
      <ErrorText text={opener.error} />
    </IntroCard>
  );
}
