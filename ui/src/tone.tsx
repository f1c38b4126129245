// How a state looks: an icon and a tone. The tone class sets a colour pair that each
// place uses as it needs (the status card tints itself, a source's state line colours
// only its icon or, for danger, its text).
import type { ComponentType } from "preact";

export type Tone = "neutral" | "ok" | "warn" | "busy" | "danger";

export interface StateLook {
  Icon: ComponentType<{ size?: number; class?: string }>;
  tone: Tone;
  /** The icon turns while the state lasts. */
  spin?: boolean;
}

export function toneClass(tone: Tone): string {
  return `tone-${tone}`;
}

/** The state's icon in its tone's colour. */
export function StateIcon({ look, size, class: cls }: { look: StateLook; size: number; class?: string }) {
  const { Icon, spin } = look;
  const classes = ["tone-icon", spin ? "spin" : "", cls ?? ""].filter(Boolean).join(" ");
  return <Icon size={size} class={classes} aria-hidden="true" />;
}
