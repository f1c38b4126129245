// "Ограничение скорости" in the "Сеть" settings: the upload and download limits that every
// transfer shares, sent with `set_network` {limits}. An empty field means no limit.
import { useEffect, useState } from "preact/hooks";
import { useBridge } from "../bridge";
import { Button, ErrorText } from "../components";
import { errorText } from "../format";
import { useMounted } from "../hooks";

export interface SpeedLimits {
  uploadKiB: number | null;
  downloadKiB: number | null;
}

const kMaxKiB = 10_000_000;
export const kBadLimitText = "Ограничение скорости — целое число КиБ/с от 1 до 10000000 или пусто (без ограничения)";

function fieldText(kib: number | null): string {
  return kib === null ? "" : String(kib);
}

/** The limit a field asks for: null when empty, undefined when it is not a whole number in range. */
export function parseLimit(text: string): number | null | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  if (!/^\d+$/.test(trimmed)) return undefined;
  const value = Number(trimmed);
  return value >= 1 && value <= kMaxKiB ? value : undefined;
}

/** `kept`: the limits in force (null until they are known). */
export function SpeedLimitsForm({ kept }: { kept: SpeedLimits | null }) {
  const bridge = useBridge();
  const mounted = useMounted();
  const [upload, setUpload] = useState("");
  const [download, setDownload] = useState("");
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const show = (limits: SpeedLimits) => {
    setUpload(fieldText(limits.uploadKiB));
    setDownload(fieldText(limits.downloadKiB));
    setShown(true);
  };

  useEffect(() => {
    if (kept) show(kept);
  }, [kept]);

  const save = (e: Event) => {
    e.preventDefault();
    const uploadKiB = parseLimit(upload);
    const downloadKiB = parseLimit(download);
    // Checked here too: a number field would turn a mistyped value into "no limit".
    if (uploadKiB === undefined || downloadKiB === undefined) {
      setError(kBadLimitText);
      return;
    }
    setBusy(true);
    setError("");
    bridge
      .invoke<{ limits: SpeedLimits }>("set_network", { limits: { uploadKiB, downloadKiB } })
      .then(
        (state) => mounted.current && show(state.limits),
        (reason) => mounted.current && setError(errorText(reason)),
      )
      .finally(() => mounted.current && setBusy(false));
  };

  const disabled = !shown || busy;
  return (
    <form class="proxy-form" aria-label="Ограничение скорости" onSubmit={save}>
      <span>
        Ограничение скорости
        <span class="small muted switch-note">Для всех передач вместе. Пустое поле — без ограничения.</span>
      </span>
      <LimitField label="Загрузка на диск, КиБ/с" value={upload} disabled={disabled} onInput={setUpload} />
      <LimitField label="Скачивание с диска, КиБ/с" value={download} disabled={disabled} onInput={setDownload} />
      <Button kind="plain" type="submit" disabled={disabled} aria-label="Сохранить ограничение скорости">
        Сохранить
      </Button>
      <ErrorText text={error} />
    </form>
  );
}

function LimitField(props: { label: string; value: string; disabled: boolean; onInput: (value: string) => void }) {
  return (
    <label class="field">
      <span class="field-label">{props.label}</span>
      <input
        class="input"
        type="text"
        inputMode="numeric"
        placeholder="без ограничения"
        value={props.value}
        disabled={props.disabled}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
    </label>
  );
}
