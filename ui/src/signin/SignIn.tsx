// Sign-in: credentials, then the authenticator code when the server asks for it.
import { useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText, Logo, Spinner, WarningNotice, useFocusOnMount } from "../components";
import { errorText } from "../format";
import { useOpen } from "../hooks";
import { ExternalLinkIcon } from "../icons";
import type { StatusRecord } from "../types";

export const kDefaultServer = "https://disk.ostrel.ru";
const kCodeLength = 6;

/** Codes are digits, Latin letters and hyphens (backup codes); everything else is dropped. */
export function filterCode(text: string): string {
  return text.replace(/[^0-9A-Za-z-]/g, "");
}

export function SignIn({ status }: { status: StatusRecord }) {
  const bridge = useBridge();
  const opener = useOpen();
  const [server, setServer] = useState(status.server || kDefaultServer);
  const [serverShown, setServerShown] = useState(false);
  const [email, setEmail] = useState(status.email ?? "");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [codeStep, setCodeStep] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const submit = (e: Event) => {
    e.preventDefault();
    if (busy || (codeStep && code.length < kCodeLength)) return;
    setBusy(true);
    setError("");
    const totp = codeStep && code !== "" ? code : null;
    bridge
      .invoke("login", { server, email, password, totp })
      .catch((reason) => {
        if (reason === "need_totp") {
          setCodeStep(true);
        } else {
          setError(errorText(reason));
          setCode("");
        }
      })
      .finally(() => setBusy(false));
  };

  const back = () => {
    setCodeStep(false);
    setCode("");
    setError("");
  };

  const onCodeInput = (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const filtered = filterCode(input.value);
    // Put the filtered text back even when the state does not change, or the dropped character stays visible.
    if (input.value !== filtered) input.value = filtered;
    setCode(filtered);
  };

  return (
    <main class="screen auth">
      <Logo height={34} />
      <form class="auth-form" onSubmit={submit}>
        <h1>{codeStep ? "Код из приложения" : "Вход"}</h1>
        {status.message && <WarningNotice>{status.message}</WarningNotice>}
        {codeStep ? (
          <CodeFields code={code} onInput={onCodeInput} />
        ) : (
          <>
            <label class="field">
              <span class="field-label">Почта</span>
              <input
                class="input"
                type="email"
                autoComplete="email"
                required
                value={email}
                onInput={(e) => setEmail(e.currentTarget.value)}
              />
            </label>
            <label class="field">
              <span class="field-label">Пароль</span>
              <input
                class="input"
                type="password"
                autoComplete="current-password"
                required
                value={password}
                onInput={(e) => setPassword(e.currentTarget.value)}
              />
            </label>
            {serverShown ? (
              <label class="field">
                <span class="field-label">Адрес диска</span>
                <input
                  class="input"
                  type="text"
                  inputMode="url"
                  autoComplete="url"
                  required
                  value={server}
                  onInput={(e) => setServer(e.currentTarget.value)}
                />
              </label>
            ) : (
              <Button kind="text" class="btn-small align-start" onClick={() => setServerShown(true)}>
                Другой адрес диска
              </Button>
            )}
          </>
        )}
        <ErrorText text={error} />
        <Button kind="primary" big type="submit" disabled={busy || (codeStep && code.length < kCodeLength)}>
          {busy && <Spinner />}
          {busy ? "Проверяем…" : "Войти"}
        </Button>
        {codeStep ? (
          <Button kind="text" onClick={back}>
            Назад
          </Button>
        ) : (
          <Button kind="text" onClick={() => opener.open("browser", "open_web", { page: "login" })}>
            Нет аккаунта? Создать на сайте
            <ExternalLinkIcon size={16} aria-hidden="true" />
          </Button>
        )}
        <ErrorText text={opener.error} />
      </form>
    </main>
  );
}

function CodeFields({ code, onInput }: { code: string; onInput: (e: Event) => void }) {
  const focusOnMount = useFocusOnMount<HTMLInputElement>();
  return (
    <>
      <p>Введите шесть цифр из приложения-аутентификатора на телефоне.</p>
      <input
        ref={focusOnMount}
        class="input input-code"
        type="text"
        inputMode="numeric"
        autoComplete="one-time-code"
        placeholder="000000"
        aria-label="Код из приложения"
        value={code}
        onInput={onInput}
      />
      <p class="small muted">Нет телефона? Введите резервный код.</p>
    </>
  );
}
