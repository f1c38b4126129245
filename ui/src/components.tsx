// Small building blocks with the shared look.
import type { ButtonHTMLAttributes, ComponentChildren } from "preact";
import { useId, useLayoutEffect, useRef } from "preact/hooks";
import { ChevronDownIcon, SpinnerIcon, WarningIcon } from "./icons";
import logoUrl from "./assets/logo.svg";

type ButtonKind = "plain" | "primary" | "danger" | "text";

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  kind?: ButtonKind;
  big?: boolean;
  children?: ComponentChildren;
}

export function Button({ kind = "plain", big = false, class: cls, type = "button", children, ...rest }: ButtonProps) {
  const classes = ["btn", `btn-${kind}`, big ? "btn-big" : "", (cls as string) ?? ""].filter(Boolean).join(" ");
  return (
    <button type={type} class={classes} {...rest}>
      {children}
    </button>
  );
}

interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  danger?: boolean;
  children?: ComponentChildren;
}

/** A 30 × 30 button with only an icon; `label` is its accessible name and tooltip. */
export function IconButton({ label, danger = false, children, ...rest }: IconButtonProps) {
  return (
    <button type="button" class={danger ? "btn-icon danger" : "btn-icon"} aria-label={label} title={label} {...rest}>
      {children}
    </button>
  );
}

type NoticeTone = "info" | "warn" | "ok";

export function Notice({ tone = "info", icon, children }: { tone?: NoticeTone; icon: ComponentChildren; children: ComponentChildren }) {
  return (
    <div class={`notice notice-${tone}`} role={tone === "warn" ? "alert" : undefined}>
      <span class="notice-icon" aria-hidden="true">
        {icon}
      </span>
      <div class="notice-body">{children}</div>
    </div>
  );
}

export function WarningNotice({ children }: { children: ComponentChildren }) {
  return (
    <Notice tone="warn" icon={<WarningIcon size={18} />}>
      {children}
    </Notice>
  );
}

export function ErrorText({ text }: { text: string }) {
  return text ? (
    <p class="error-text" role="alert">
      {text}
    </p>
  ) : null;
}

export function Spinner({ size = 18 }: { size?: number }) {
  return <SpinnerIcon size={size} class="spin" aria-hidden="true" />;
}

export function Logo({ height }: { height: number }) {
  return <img class="logo" src={logoUrl} alt="Ostrel" height={height} style={{ height: `${height}px` }} />;
}

export function Card({ class: cls, children }: { class?: string; children: ComponentChildren }) {
  return <section class={cls ? `card ${cls}` : "card"}>{children}</section>;
}

/** A ref that focuses its element once, when it first appears. */
export function useFocusOnMount<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    ref.current?.focus();
  }, []);
  return ref;
}

/** A panel over the dimmed screen, named by its heading. It has no close control of its own. */
export function Modal({ title, children }: { title: ComponentChildren; children: ComponentChildren }) {
  const titleId = useId();
  return (
    <div class="backdrop">
      <div class="modal" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h1 id={titleId} class="modal-title">
          {title}
        </h1>
        {children}
      </div>
    </div>
  );
}

interface SelectProps {
  /** Accessible name. */
  label: string;
  value: string;
  options: readonly { value: string; title: string }[];
  onChoose: (value: string) => void;
  disabled?: boolean;
}

/**
 * A drop-down that always shows `value`: a choice is only reported, and the list shows it
 * once the owner passes it back as the new value.
 */
export function Select({ label, value, options, onChoose, disabled = false }: SelectProps) {
  const onChange = (e: Event) => {
    const select = e.currentTarget as HTMLSelectElement;
    const chosen = select.value;
    select.value = value;
    if (chosen !== value) onChoose(chosen);
  };
  return (
    <span class="select">
      <select aria-label={label} value={value} disabled={disabled} onChange={onChange}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.title}
          </option>
        ))}
      </select>
      <ChevronDownIcon size={16} class="select-chevron" aria-hidden="true" />
    </span>
  );
}

/** A card that introduces a screen with nothing to show yet: icon, title, text, a way on. */
export function IntroCard({ icon, title, children }: { icon: ComponentChildren; title: string; children: ComponentChildren }) {
  return (
    <section class="card intro-card">
      <span class="intro-icon" aria-hidden="true">
        {icon}
      </span>
      <h2>{title}</h2>
      {children}
    </section>
  );
}
