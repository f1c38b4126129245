// The confirmation the disk demands before anything is deleted there.
import { useEffect, useState } from "preact/hooks";
import type { JSX } from "preact";
import { useBridge } from "../bridge";
import { Button, ErrorText, Modal, Spinner, useFocusOnMount } from "../components";
import { countText, errorText, kObjectForms } from "../format";
import { CheckCircleIcon, CheckIcon, WarningIcon } from "../icons";
import type { Confirmation } from "../types";
import { factorInfo } from "./factors";

export interface DeleteDialogProps {
  /** Names of the items, as the user knows them. */
  paths: string[];
  /** Starts the confirmation; by default `delete_remote` with `paths`. */
  start?: () => Promise<Confirmation>;
  onClose: () => void;
}

export function summaryText(paths: string[]): string {
  if (paths.length === 1) return paths[0];
  const shown = paths.slice(0, 3).join(", ");
  return `${countText(paths.length, kObjectForms)}: ${shown}${paths.length > 3 ? "…" : ""}`;
}

export function currentFactor(conf: Confirmation): string | undefined {
  return conf.required.find((f) => !conf.done.includes(f));
}

export function DeleteDialog({ paths, start, onClose }: DeleteDialogProps) {
  const bridge = useBridge();
  const [conf, setConf] = useState<Confirmation | null>(null);
  const [startError, setStartError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    const action = start ?? (() => bridge.invoke<Confirmation>("delete_remote", { paths }));
    action().then(
      (c) => alive && setConf(c),
      (reason) => alive && setStartError(errorText(reason)),
    );
    return () => {
      alive = false;
    };
    // Once per dialog: a new confirmation needs a new dialog.
  }, []);

  const cancel = () => {
    if (conf?.state === "pending") {
      bridge.invoke("cancel_confirmation", { id: conf.id }).catch(() => {});
    }
    onClose();
  };

  let body: JSX.Element;
  if (startError !== null) {
    body = (
      <>
        <ErrorText text={startError} />
        <Button onClick={onClose}>Закрыть</Button>
      </>
    );
  } else if (!conf) {
    body = (
      <p class="dialog-wait muted">
        <Spinner size={16} /> Отправляем код…
      </p>
    );
  } else {
    body = (
      <>
        <FactorSteps conf={conf} />
        <ConfirmationBody conf={conf} onAnswer={setConf} onCancel={cancel} onClose={onClose} />
      </>
    );
  }

  return (
    <Modal title="Удалить на диске">
      <div class="summary">
        <p class="summary-names">{summaryText(paths)}</p>
        <p class="small muted">На диске всё попадёт в корзину на 30 дней и вернётся одной кнопкой.</p>
      </div>
      {body}
    </Modal>
  );
}

function FactorSteps({ conf }: { conf: Confirmation }) {
  const current = currentFactor(conf);
  return (
    <ol class="steps" aria-label="Шаги подтверждения">
      {conf.required.map((factor) => {
        const info = factorInfo(factor);
        const done = conf.done.includes(factor);
        const active = !done && factor === current;
        const Icon = info?.Icon;
        return (
          <li
            key={factor}
            class={`step${done ? " step-done" : ""}${active ? " step-active" : ""}`}
            aria-current={active ? "step" : undefined}
            data-factor={factor}
          >
            <span class="step-icon" aria-hidden="true">
              {done ? <CheckIcon size={14} /> : Icon ? <Icon size={14} /> : null}
            </span>
            <span class="step-title">{info?.title ?? ""}</span>
          </li>
        );
      })}
    </ol>
  );
}

interface BodyProps {
  conf: Confirmation;
  onAnswer: (c: Confirmation) => void;
  onCancel: () => void;
  onClose: () => void;
}

function ConfirmationBody({ conf, onAnswer, onCancel, onClose }: BodyProps) {
  if (conf.state === "completed") {
    return (
      <div class="dialog-result">
        <CheckCircleIcon size={48} class="result-ok" aria-hidden="true" />
        <p>Удалено на диске. Файлы лежат в корзине диска 30 дней.</p>
        <Button kind="primary" onClick={onClose}>
          Готово
        </Button>
      </div>
    );
  }
  if (conf.state === "failed" || conf.state === "expired") {
    const reason = conf.failure ? `: ${conf.failure}` : "";
    return (
      <div class="dialog-result">
        <WarningIcon size={40} class="result-bad" aria-hidden="true" />
        <p>{`Запрос отменён${reason}. Файлы на диске не тронуты.`}</p>
        <Button onClick={onClose}>Закрыть</Button>
      </div>
    );
  }
  const factor = currentFactor(conf);
  if (conf.state === "pending" && factor !== undefined) {
    return <FactorForm key={factor} conf={conf} factor={factor} onAnswer={onAnswer} onCancel={onCancel} />;
  }
  return (
    <div class="dialog-buttons">
      <Button onClick={onCancel}>Отмена</Button>
    </div>
  );
}

interface FormProps {
  conf: Confirmation;
  factor: string;
  onAnswer: (c: Confirmation) => void;
  onCancel: () => void;
}

function FactorForm({ conf, factor, onAnswer, onCancel }: FormProps) {
  const bridge = useBridge();
  const [code, setCode] = useState("");
  const [error, setError] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const info = factorInfo(factor);
  const isPassword = factor === "password";
  const focusOnMount = useFocusOnMount<HTMLInputElement>();

  const submit = (e: Event) => {
    e.preventDefault();
    if (submitting || code.trim() === "") return;
    setSubmitting(true);
    setError("");
    bridge
      .invoke<Confirmation>("submit_factor", { id: conf.id, factor, code })
      .then(onAnswer, (reason) => setError(errorText(reason)))
      .finally(() => {
        setCode("");
        setSubmitting(false);
        // After a wrong code the same factor stays: let the user type again at once.
        focusOnMount.current?.focus();
      });
  };

  return (
    <form class="factor-form" onSubmit={submit}>
      {info && <p class="muted">{info.hint}</p>}
      <label class="field">
        <span class="visually-hidden">{info?.title ?? factor}</span>
        {isPassword ? (
          <input
            class="input"
            type="password"
            autoComplete="current-password"
            value={code}
            onInput={(e) => setCode(e.currentTarget.value)}
            ref={focusOnMount}
          />
        ) : (
          <input
            class="input input-code"
            type="text"
            inputMode="numeric"
            autoComplete="one-time-code"
            value={code}
            onInput={(e) => setCode(e.currentTarget.value)}
            ref={focusOnMount}
          />
        )}
      </label>
      <ErrorText text={error} />
      <div class="dialog-buttons">
        <Button onClick={onCancel}>Отмена</Button>
        <Button kind="danger" type="submit" disabled={submitting || code.trim() === ""}>
          Подтвердить
        </Button>
      </div>
    </form>
  );
}
