// Shared controls: buttons, fields, switches, dialogs, progress and empty
// states. Labels always come from the caller (already translated).
import type { ButtonHTMLAttributes, ComponentChildren, TargetedEvent } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../i18n/i18n";
import { fromFrameIn, holdFocus } from "./hold-focus";
import { Icon, type IconName } from "./icons";
import { keyOf } from "./keys";
import { wrapTab } from "./tab-wrap";

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: "primary" | "secondary" | "ghost" | "danger";
  icon?: IconName;
  small?: boolean;
  disabled?: boolean;
  type?: "button" | "submit";
};

export function Button({ variant = "secondary", icon, small, children, type = "button", ...rest }: ButtonProps) {
  const cls = ["btn", `btn-${variant}`, small ? "btn-small" : "", rest.class ?? ""].join(" ").trim();
  return (
    <button {...rest} type={type} class={cls}>
      {icon && <Icon name={icon} size={small ? 15 : 17} />}
      {children && <span>{children}</span>}
    </button>
  );
}

export function IconButton({ icon, label, ...rest }: { icon: IconName; label: string } & ButtonHTMLAttributes<HTMLButtonElement> & { disabled?: boolean }) {
  return (
    <button {...rest} type="button" class={`icon-btn ${rest.class ?? ""}`} aria-label={label} data-tip={label}>
      <Icon name={icon} />
    </button>
  );
}

export function Field({
  label,
  hint,
  error,
  required,
  children,
}: {
  label: string;
  hint?: string;
  error?: string | null;
  required?: boolean;
  children: ComponentChildren;
}) {
  return (
    <label class={`field ${error ? "has-error" : ""}`}>
      <span class="field-label">
        {label}
        {required && (
          <span class="field-required" aria-hidden="true">
            {" *"}
          </span>
        )}
      </span>
      {children}
      {hint && !error && <span class="field-hint">{hint}</span>}
      {error && (
        <span class="field-error" role="alert">
          {error}
        </span>
      )}
    </label>
  );
}

export function Switch({
  checked,
  onChange,
  label,
  description,
  disabled,
}: {
  checked: boolean;
  onChange: (v: boolean) => void;
  label: string;
  description?: string;
  disabled?: boolean;
}) {
  return (
    <label class={`switch-row ${disabled ? "is-disabled" : ""}`}>
      <span class="switch-text">
        <span class="switch-label">{label}</span>
        {description && <span class="switch-desc">{description}</span>}
      </span>
      <input
        type="checkbox"
        role="switch"
        class="switch"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)}
      />
    </label>
  );
}

export function Select<V extends string>({
  value,
  options,
  onChange,
  label,
  disabled,
}: {
  value: V;
  options: Array<{ value: V; label: string }>;
  onChange: (v: V) => void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <select class="select" aria-label={label} value={value} disabled={disabled} onChange={(e) => onChange((e.currentTarget as HTMLSelectElement).value as V)}>
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

// Where a dialog puts the keyboard: its first field, else its main button,
// else its first button in the body or footer (Cancel, before a dangerous
// choice); the × comes last.
export function firstFocus(box: HTMLElement | null): HTMLElement | null {
  if (!box) return null;
  const pick = (sel: string) => Array.from(box.querySelectorAll<HTMLElement>(sel)).find((el) => !(el as HTMLButtonElement).disabled) ?? null;
  return (
    pick(".modal-body input:not([type=hidden]), .modal-body textarea, .modal-body select") ??
    pick(".modal-foot .btn-primary") ??
    pick(".modal-body button, .modal-foot button") ??
    pick("button")
  );
}

// A dialog holds the keyboard while it is open: what lies behind it is inert,
// Tab and Shift+Tab go round its own controls (a frame's among them), Escape
// closes it from anywhere inside (a frame inside tells it by a message), and
// closing gives the focus back to the control that opened it.
export function Modal({
  title,
  onClose,
  children,
  footer,
  wide,
}: {
  title: string;
  onClose?: () => void;
  children: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const release = holdFocus(box.current!.parentElement!);
    firstFocus(box.current)?.focus();
    // The innermost dialog takes the key: one open over another closes alone.
    const onKey = (e: KeyboardEvent) => {
      if (keyOf(e) !== "Escape" || !close.current) return;
      const inside = e.target instanceof Element ? e.target.closest('[role="dialog"]') : null;
      if (inside && inside !== box.current) return;
      e.stopPropagation();
      close.current();
    };
    const onFrameKey = (e: MessageEvent) => {
      const said = e.data as { frameKey?: unknown } | null;
      if (said?.frameKey === "Escape" && close.current && fromFrameIn(box.current, e.source)) close.current();
    };
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("message", onFrameKey);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("message", onFrameKey);
      release();
    };
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    if (wrapTab(e, box.current!)) return;
    // Enter in a one-line field does what the dialog's main button does, and
    // only while that button is enabled (the form is valid).
    if (keyOf(e) !== "Enter" || e.isComposing || e.shiftKey) return;
    const target = e.target as HTMLElement;
    if (!(target instanceof HTMLInputElement) || target.type === "checkbox" || target.type === "radio") return;
    if (target.form) return; // a form submits itself
    const main = box.current?.querySelector<HTMLButtonElement>(".modal-foot .btn-primary");
    if (!main || main.disabled) return;
    e.preventDefault();
    main.click();
  };
  return (
    <div class="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose?.()}>
      <div class={`modal ${wide ? "modal-wide" : ""}`} role="dialog" aria-modal="true" aria-label={title} ref={box} onKeyDown={onKeyDown}>
        <header class="modal-head">
          <h2>{title}</h2>
          {onClose && <IconButton icon="close" label={t("common.close")} onClick={onClose} />}
        </header>
        <div class="modal-body">{children}</div>
        {footer && <footer class="modal-foot">{footer}</footer>}
      </div>
    </div>
  );
}

export function Confirm({
  title,
  body,
  confirmLabel,
  cancelLabel,
  danger,
  onConfirm,
  onCancel,
}: {
  title: string;
  body: string;
  confirmLabel: string;
  cancelLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  return (
    <Modal
      title={title}
      onClose={onCancel}
      footer={
        <>
          <Button variant="ghost" onClick={onCancel}>
            {cancelLabel}
          </Button>
          <Button variant={danger ? "danger" : "primary"} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      <p class="confirm-body">{body}</p>
    </Modal>
  );
}

export function Progress({ value, label }: { value: number | null; label: string }) {
  const pct = value === null ? null : Math.max(0, Math.min(100, value));
  return (
    <div
      class={`progress ${pct === null ? "is-indeterminate" : ""}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct ?? undefined}
    >
      <div class="progress-bar" style={pct === null ? undefined : { width: `${pct}%` }} />
    </div>
  );
}

export function Empty({ icon, title, body, children }: { icon: IconName; title: string; body?: string; children?: ComponentChildren }) {
  return (
    <div class="empty">
      <div class="empty-icon">
        <Icon name={icon} size={26} />
      </div>
      <h3>{title}</h3>
      {body && <p>{body}</p>}
      {children && <div class="empty-actions">{children}</div>}
    </div>
  );
}

export function Card({ title, actions, children, class: cls }: { title?: string; actions?: ComponentChildren; children: ComponentChildren; class?: string }) {
  return (
    <section class={`card ${cls ?? ""}`}>
      {(title || actions) && (
        <header class="card-head">
          {title && <h3>{title}</h3>}
          {actions && <div class="card-actions">{actions}</div>}
        </header>
      )}
      <div class="card-body">{children}</div>
    </section>
  );
}

export function Badge({ tone = "neutral", children }: { tone?: "neutral" | "good" | "warn" | "bad" | "accent"; children: ComponentChildren }) {
  return <span class={`badge badge-${tone}`}>{children}</span>;
}

export function ErrorLine({ message, code }: { message: string; code?: string }) {
  return (
    <div class="error-line" role="alert">
      <Icon name="warning" size={16} />
      <div>
        <div>{message}</div>
        {/* The developer's words stay folded away under the sentence. */}
        {code && (
          <details class="error-details">
            <summary>{t("common.details")}</summary>
            <div class="error-code">{code}</div>
          </details>
        )}
      </div>
    </div>
  );
}

export function PageHeader({ title, subtitle, actions }: { title: string; subtitle?: string; actions?: ComponentChildren }) {
  return (
    <header class="page-head">
      <div>
        <h1>{title}</h1>
        {subtitle && <p class="page-sub">{subtitle}</p>}
      </div>
      {actions && <div class="page-actions">{actions}</div>}
    </header>
  );
}

// A menu is placed in the window rather than in the list it opens from, so
// that a list which scrolls never cuts it off: where it would open, moved
// above its anchor when it would pass the window's foot, and in from an edge
// it would pass.
function placeInWindow(menu: HTMLElement): void {
  const gap = 4;
  const own = menu.getBoundingClientRect();
  const anchor = (menu.parentElement ?? menu).getBoundingClientRect();
  const top = Math.min(own.bottom > window.innerHeight ? anchor.top - gap - own.height : own.top, window.innerHeight - gap - own.height);
  const left = Math.min(own.left, window.innerWidth - gap - own.width);
  Object.assign(menu.style, { position: "fixed", top: `${Math.max(gap, top)}px`, left: `${Math.max(gap, left)}px`, right: "auto", bottom: "auto" });
}

// A menu that keeps the keys its role promises: the first item takes the
// focus, the arrows, Home and End move between the items, Escape closes it
// and gives the focus back to what opened it, Tab closes it.
export function Menu({ onClose, class: cls, children }: { onClose: () => void; class?: string; children: ComponentChildren }) {
  const box = useRef<HTMLDivElement>(null);
  const opener = useRef<HTMLElement | null>(null);
  const items = () => Array.from(box.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not([disabled])') ?? []);
  useEffect(() => {
    opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const menu = box.current!;
    placeInWindow(menu);
    items()[0]?.focus({ preventScroll: true });
    // Placed in the window, the menu would stay behind when the list it
    // opens from scrolls: it closes instead. Another list scrolling (an
    // answer coming in) leaves it open.
    const scrolled = (e: Event) => {
      if (e.target !== menu && e.target instanceof Node && e.target.contains(menu)) onClose();
    };
    document.addEventListener("scroll", scrolled, true);
    return () => document.removeEventListener("scroll", scrolled, true);
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const move = (i: number) => {
      e.preventDefault();
      list[(i + list.length) % list.length]?.focus();
    };
    switch (keyOf(e)) {
      case "ArrowDown":
        return move(at + 1);
      case "ArrowUp":
        return move(at < 0 ? list.length - 1 : at - 1);
      case "Home":
        return move(0);
      case "End":
        return move(list.length - 1);
      case "Escape":
        e.preventDefault();
        e.stopPropagation();
        onClose();
        opener.current?.focus();
        return;
      case "Tab":
        onClose();
        return;
    }
  };
  return (
    // An item chosen gives the focus back to what opened the menu first, so
    // that a dialog the item opens returns it there when it closes.
    <div ref={box} class={`menu ${cls ?? ""}`.trim()} role="menu" onKeyDown={onKeyDown} onClickCapture={() => opener.current?.focus()}>
      {children}
    </div>
  );
}

// A password field with a button that shows or hides what is typed.
export function PasswordInput({
  name,
  autoComplete,
  value,
  onInput,
  inputRef,
  showLabel,
  hideLabel,
}: {
  name: string;
  autoComplete: string;
  value: string;
  onInput: (v: string) => void;
  inputRef?: { current: HTMLInputElement | null };
  showLabel: string;
  hideLabel: string;
}) {
  const [shown, setShown] = useState(false);
  const field = {
    ref: inputRef,
    class: "input",
    name,
    autoComplete,
    spellcheck: false,
    value,
    onInput: (e: TargetedEvent<HTMLInputElement>) => onInput(e.currentTarget.value),
  };
  return (
    <span class="password-input">
      {/* One field whichever way: the same element keeps the caret. */}
      {shown ? <input {...field} type="text" /> : <input {...field} type="password" />}
      <button
        type="button"
        class={`icon-btn ${shown ? "is-on" : ""}`}
        aria-pressed={shown}
        aria-label={shown ? hideLabel : showLabel}
        data-tip={shown ? hideLabel : showLabel}
        onClick={() => setShown(!shown)}
      >
        <Icon name="eye" size={17} />
      </button>
    </span>
  );
}
