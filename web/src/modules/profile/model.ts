// The local profile's calls to the core: its creation and the sign-in, each
// answered with the core's refusal in words, or null once the user is in.
import { workspace } from "../../bridge/commands";
import { signedIn } from "../../state/phase";
import { state } from "../../state/store";
import { t } from "../../i18n/i18n";

// The core's sign-in texts, in words.
export function profileError(text: string): string {
  if (text.startsWith("Display name must be")) return t("profile.nameShort");
  if (text.startsWith("Password/Auth ID must be")) return t("profile.passwordShort");
  if (text.startsWith("Password/Auth ID did not match")) return t("profile.wrongPassword");
  if (text.startsWith("No local profile credential")) return t("profile.noCredential");
  return t("profile.failed");
}

const refusal = (err: unknown) => profileError(err instanceof Error ? err.message : String(err));

// `accepted` runs once the core took the password, before the workbench opens,
// so that the page holds it no longer than it must.
export async function createProfile(name: string, password: string, accepted: () => void): Promise<string | null> {
  try {
    const r = await workspace.createProfile(name, password);
    accepted();
    await signedIn(r.state);
    return null;
  } catch (err) {
    return refusal(err);
  }
}

// A refused password leaves the profile signed out.
export async function signIn(password: string, accepted: () => void): Promise<string | null> {
  const s = state.value;
  try {
    const r = await workspace.verifyProfile(password);
    accepted();
    await signedIn(r.state);
    return null;
  } catch (err) {
    if (s) state.value = { ...s, profile: { ...s.profile, authStatus: "signed_out" } };
    return refusal(err);
  }
}
