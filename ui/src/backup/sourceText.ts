// What a backup source's card says about it.
import type { StateLook } from "../tone";
import { CheckCircleIcon, ClockIcon, CloudOffIcon, RefreshIcon, WarningIcon } from "../icons";
import { countText, sizeText } from "../format";
import type { BackupSource } from "../types";

export interface SourceLook extends StateLook {
  title: string;
}

const kLooks: Record<string, SourceLook> = {
  waiting: { Icon: ClockIcon, tone: "neutral", title: "Ждёт первой копии" },
  running: { Icon: RefreshIcon, tone: "busy", spin: true, title: "Копируется" },
  ok: { Icon: CheckCircleIcon, tone: "ok", title: "Копия сделана" },
  busy: { Icon: ClockIcon, tone: "warn", title: "Часть файлов занята" },
  offline: { Icon: CloudOffIcon, tone: "warn", title: "Нет связи с диском" },
  error: { Icon: WarningIcon, tone: "danger", title: "Не всё скопировано" },
  warning: { Icon: WarningIcon, tone: "danger", title: "Копия приостановлена" },
};

/** A state this UI does not know gets a plain clock and no title. */
const kUnknownLook: SourceLook = { Icon: ClockIcon, tone: "neutral", title: "" };

export function sourceLook(source: BackupSource): SourceLook {
  // A 1C base is busy while anyone works in it: the copy waits for them to leave.
  if (source.state === "busy" && source.kind === "1c") return { ...kLooks.busy, title: "Ждёт выхода из 1С" };
  return Object.hasOwn(kLooks, source.state) ? kLooks[source.state] : kUnknownLook;
}

const kFileForms = ["файл", "файла", "файлов"] as const;

export function copyText(source: BackupSource): string {
  const text = `В копии ${countText(source.files, kFileForms)}, ${sizeText(source.bytes)}`;
  return source.gone > 0 ? `${text} · удалено на компьютере, но сохранено на диске: ${source.gone}` : text;
}

export const kIntervals = [
  { hours: 1, title: "Каждый час" },
  { hours: 4, title: "Раз в 4 часа" },
  { hours: 24, title: "Раз в сутки" },
] as const;

/** Items whose path is already a source's, letter case aside, are not offered again. */
export function notYetSources<T extends { path: string }>(items: T[], sources: BackupSource[]): T[] {
  const taken = new Set(sources.map((s) => s.path.toLowerCase()));
  return items.filter((item) => !taken.has(item.path.toLowerCase()));
}
