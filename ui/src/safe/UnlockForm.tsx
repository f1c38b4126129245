// Opening a closed Safe with the phrase, or with the recovery key when the phrase is lost.
import { useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText, IntroCard, Spinner, useFocusOnMount } from "../components";
import { errorText } from "../format";
import { useMounted } from "../hooks";
import { LockIcon } from "../icons";

export function UnlockForm({ onOpened }: { onOpened: () => void }) {
  const bridge = useBridge();
  const mounted = useMounted();
  const [secret, setSecret] = useState("");
  const [recovery, setRecovery] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const submit = (e: Event) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError("");
    bridge.invoke("safe_unlock", { secret, recovery }).then(
      () => {
        if (!mounted.current) return;
        setBusy(false);
        setSecret("");
        onOpened();
      },
      (reason) => {
        if (!mounted.current) return;
        setBusy(false);
        setError(errorText(reason));
      },
    );
  };

  const switchMode = () => {
    setRecovery(!recovery);
    setSecret("");
    setError("");
  };

  return (
    <IntroCard icon={<LockIcon size={32} />} title="«Сейф» закрыт">
      <p class="muted">Файлы «Сейфа» зашифрованы. Откройте его той же фразой, что и в браузере.</p>
      <form class="unlock-form" onSubmit={submit}>
        {/* A new field for each mode: the other kind of secret must not stay in it, and it takes the focus. */}
        <SecretField key={recovery ? "recovery" : "phrase"} recovery={recovery} value={secret} onInput={setSecret} />
        <ErrorText text={error} />
        <Button kind="primary" big type="submit" disabled={busy}>
          {busy && <Spinner />}
          {busy ? "Проверяем…" : "Открыть"}
        </Button>
        <Button kind="text" class="btn-small" onClick={switchMode}>
          {recovery ? "Открыть фразой" : "Забыли фразу? Ключ восстановления"}
        </Button>
      </form>
    </IntroCard>
  );
}

interface FieldProps {
  recovery: boolean;
  value: string;
  onInput: (value: string) => void;
}

function SecretField({ recovery, value, onInput }: FieldProps) {
  const focusOnMount = useFocusOnMount<HTMLInputElement>();
  const common = {
    ref: focusOnMount,
    class: "input",
    required: true,
    autoComplete: "off",
    spellcheck: false,
    value,
    onInput: (e: Event) => onInput((e.currentTarget as HTMLInputElement).value),
  };
  return (
    <label class="field">
      <span class="field-label">{recovery ? "Ключ восстановления" : "Фраза для «Сейфа»"}</span>
      {recovery ? <input type="text" {...common} /> : <input type="password" {...common} />}
    </label>
  );
}
