// The local profile: created once (name and password), then a sign-in on
// every start and after the idle lock.
import { useSignal } from "@preact/signals";
import type { AuthStatus } from "../../bridge/types";
import { type LockReason, lockReason, phase, state } from "../../state/store";
import type { MessageKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { useEffect, useRef } from "preact/hooks";
import { Button, Field, PasswordInput } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { Centered } from "../onboarding/Onboarding";
import { avatarLetter } from "../../ui/avatar";
import { createProfile, signIn } from "./model";

// The card's state as it is: locked (by the user, or a new start after a
// session that was signed in), locked by the idle time-out, or signed out
// (a new start after a session that ended so). The stored status says
// "signed in" after a restart, which the card must not repeat.
export function lockStateText(reason: LockReason, status: AuthStatus): MessageKey {
  if (reason === "idle" || (reason === "start" && status === "session_expired")) return "profile.lockedIdleState";
  if (reason === "start" && status === "signed_out") return "auth.signed_out";
  return "profile.lockedState";
}

export function CreateProfile() {
  const name = useSignal("");
  const password = useSignal("");
  const repeat = useSignal("");
  const error = useSignal<string | null>(null);
  const busy = useSignal(false);
  const nameOk = new TextEncoder().encode(name.value.trim()).length >= 2;
  const passOk = new TextEncoder().encode(password.value).length >= 8;
  const same = password.value === repeat.value;
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  const shown = { showLabel: t("profile.showPassword"), hideLabel: t("profile.hidePassword") };

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!nameOk || !passOk || !same) return;
    busy.value = true;
    error.value = null;
    error.value = await createProfile(name.value.trim(), password.value, () => {
      password.value = "";
      repeat.value = "";
    });
    busy.value = false;
  };

  return (
    <Centered>
      <div class="onboard-mark" aria-hidden="true" />
      <h1>{t("profile.createTitle")}</h1>
      <p class="lead">{t("profile.createLead")}</p>
      <form class="stack" onSubmit={submit}>
        <Field label={t("profile.name")} error={name.value && !nameOk ? t("profile.nameShort") : null}>
          <input ref={first} class="input" name="displayName" autoComplete="name" value={name.value} onInput={(e) => (name.value = e.currentTarget.value)} />
        </Field>
        <Field label={t("profile.password")} hint={t("profile.passwordHint")} error={password.value && !passOk ? t("profile.passwordShort") : null}>
          <PasswordInput name="password" autoComplete="new-password" value={password.value} onInput={(v) => (password.value = v)} {...shown} />
        </Field>
        <Field label={t("profile.repeat")} error={repeat.value && !same ? t("profile.mismatch") : null}>
          <PasswordInput name="repeat" autoComplete="new-password" value={repeat.value} onInput={(v) => (repeat.value = v)} {...shown} />
        </Field>
        <p class="form-note" role="note">
          <Icon name="warning" size={15} />
          {t("profile.noRecovery")}
        </p>
        {error.value && (
          <p class="form-error" role="alert">
            {error.value}
          </p>
        )}
        <Button type="submit" variant="primary" disabled={busy.value || !nameOk || !passOk || !same}>
          {busy.value ? t("profile.creating") : t("profile.create")}
        </Button>
      </form>
    </Centered>
  );
}

export function SignIn() {
  const password = useSignal("");
  const error = useSignal<string | null>(null);
  const busy = useSignal(false);
  const s = state.value;
  const status = s?.profile.authStatus ?? "signed_out";
  const field = useRef<HTMLInputElement>(null);
  // The card takes the keyboard every time it is shown: a new start, the
  // user's Lock and the idle lock alike.
  useEffect(() => field.current?.focus(), [phase.value, lockReason.value]);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!password.value) return;
    busy.value = true;
    error.value = null;
    error.value = await signIn(password.value, () => (password.value = ""));
    busy.value = false;
    // A refused password is selected, so that typing replaces it.
    if (error.value) {
      field.current?.focus();
      field.current?.select();
    }
  };

  return (
    <Centered>
      <div class="avatar-large" aria-hidden="true">
        {avatarLetter(s?.profile.displayName)}
      </div>
      <h1>{t("profile.welcomeBack", { name: s?.profile.displayName || "" })}</h1>
      <p class="lead lock-state">
        <Icon name="lock" size={15} />
        {t(lockStateText(lockReason.value, status))}
      </p>
      <form class="stack" onSubmit={submit}>
        <Field label={t("profile.password")} error={error.value}>
          <PasswordInput
            inputRef={field}
            name="password"
            autoComplete="current-password"
            value={password.value}
            onInput={(v) => (password.value = v)}
            showLabel={t("profile.showPassword")}
            hideLabel={t("profile.hidePassword")}
          />
        </Field>
        <Button type="submit" variant="primary" disabled={busy.value || !password.value}>
          {busy.value ? t("profile.signingIn") : t("profile.signIn")}
        </Button>
      </form>
    </Centered>
  );
}
