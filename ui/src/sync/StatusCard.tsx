import {
  CheckCircleIcon,
  CloudOffIcon,
  FolderIcon,
  PauseIcon,
  RefreshIcon,
  WarningIcon,
} from "../icons";
import { sizeText } from "../format";
import { StateIcon, toneClass, type StateLook } from "../tone";
import type { StatusRecord, TransferProgress } from "../types";

const kLooks: Record<string, StateLook> = {
  login: { Icon: CloudOffIcon, tone: "neutral" },
  setup: { Icon: FolderIcon, tone: "neutral" },
  idle: { Icon: CheckCircleIcon, tone: "ok" },
  syncing: { Icon: RefreshIcon, tone: "busy", spin: true },
  paused: { Icon: PauseIcon, tone: "neutral" },
  offline: { Icon: CloudOffIcon, tone: "warn" },
  warning: { Icon: WarningIcon, tone: "danger" },
  error: { Icon: WarningIcon, tone: "danger" },
};

export function statusLook(status: StatusRecord): StateLook {
  const look = kLooks[status.state] ?? { Icon: RefreshIcon, tone: "neutral" };
  // Items deleted on the computer wait for a decision: the check mark stays, the tone warns.
  if (status.state === "idle" && status.pending.length > 0) return { ...look, tone: "warn" };
  return look;
}

/** Whole percent of the bytes done; an empty or overrun transfer is complete. */
export function transferPercent({ done, total }: TransferProgress): number {
  if (total <= 0 || done >= total) return 100;
  return Math.floor((Math.max(done, 0) * 100) / total);
}

function TransferBar({ progress }: { progress: TransferProgress }) {
  const percent = transferPercent(progress);
  return (
    <div class="transfer">
      <div
        class="transfer-bar"
        role="progressbar"
        aria-label={progress.path}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div class="transfer-fill" style={{ width: `${percent}%` }} />
      </div>
      <p class="small muted">{`${sizeText(progress.done)} из ${sizeText(Math.max(progress.total, progress.done))}`}</p>
    </div>
  );
}

export function StatusCard({ status }: { status: StatusRecord }) {
  const look = statusLook(status);
  return (
    <section class={`card status-card ${toneClass(look.tone)}`} data-tone={look.tone} aria-live="polite">
      <StateIcon look={look} size={28} class="status-icon" />
      <div class="status-text">
        <p class="status-message">{status.message || "Синхронизация"}</p>
        {status.detail && <p class="status-detail">{status.detail}</p>}
        {status.state === "syncing" && status.progress && <TransferBar progress={status.progress} />}
        {status.state === "idle" && status.last_sync && (
          <p class="small muted">{`Проверено в ${status.last_sync}`}</p>
        )}
      </div>
    </section>
  );
}
