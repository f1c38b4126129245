import type { ComponentType } from "preact";
import {
  CheckCircleIcon,
  CloudOffIcon,
  FolderIcon,
  PauseIcon,
  RefreshIcon,
  WarningIcon,
} from "../icons";
import type { StatusRecord } from "../types";

export type Tone = "neutral" | "ok" | "warn" | "busy" | "danger";

interface Look {
  Icon: ComponentType<{ size?: number; class?: string }>;
  tone: Tone;
  spin?: boolean;
}

const kLooks: Record<string, Look> = {
  login: { Icon: CloudOffIcon, tone: "neutral" },
  setup: { Icon: FolderIcon, tone: "neutral" },
  idle: { Icon: CheckCircleIcon, tone: "ok" },
  syncing: { Icon: RefreshIcon, tone: "busy", spin: true },
  paused: { Icon: PauseIcon, tone: "neutral" },
  offline: { Icon: CloudOffIcon, tone: "warn" },
  warning: { Icon: WarningIcon, tone: "danger" },
  error: { Icon: WarningIcon, tone: "danger" },
};

export function statusLook(status: StatusRecord): Look {
  const look = kLooks[status.state] ?? { Icon: RefreshIcon, tone: "neutral" };
  // Items deleted on the computer wait for a decision: the check mark stays, the tone warns.
  if (status.state === "idle" && status.pending.length > 0) return { ...look, tone: "warn" };
  return look;
}

export function StatusCard({ status }: { status: StatusRecord }) {
  const { Icon, tone, spin } = statusLook(status);
  return (
    <section class={`card status-card tone-${tone}`} data-tone={tone} aria-live="polite">
      <Icon size={28} class={spin ? "status-icon spin" : "status-icon"} aria-hidden="true" />
      <div class="status-text">
        <p class="status-message">{status.message || "Синхронизация"}</p>
        {status.detail && <p class="status-detail">{status.detail}</p>}
        {status.state === "idle" && status.last_sync && (
          <p class="small muted">{`Проверено в ${status.last_sync}`}</p>
        )}
      </div>
    </section>
  );
}
