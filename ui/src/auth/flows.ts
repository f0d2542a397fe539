import type { Session, User } from "@supabase/auth-js";
import * as cmd from "../native/commands";
import type { AuthClient } from "./client";

/** Pushes the access token of the service at baseUrl to the native token store, or clears it. */
export async function syncTokenToNative(token: string | null | undefined, baseUrl: string): Promise<void> {
  if (token) await cmd.setAuthToken(token, baseUrl);
  else await cmd.clearAuthToken();
}

function syncQuietly(session: Session | null | undefined, baseUrl: string): Promise<void> {
  return syncTokenToNative(session?.access_token, baseUrl).catch((error) =>
    console.error("Failed to sync the access token:", error),
  );
}

/**
 * Finishes a sign-in that came back in the page address (a PKCE code or an
 * error), pushes the current token of the service at baseUrl to the native
 * side, and keeps it in step with every later auth change until stopped.
 * Yields the address's error text, decoded, or null.
 */
export async function completeAuthRedirect(
  auth: AuthClient,
  baseUrl: string,
): Promise<{ error: string | null; stop: () => void }> {
  const params = new URLSearchParams(window.location.search);
  const code = params.get("code");
  const errorDescription = params.get("error_description");
  if (code) {
    const { error } = await auth.exchangeCodeForSession(code);
    if (error) console.error("Failed to exchange the sign-in code:", error.message);
  }
  if (code !== null || errorDescription !== null) {
    window.history.replaceState(window.history.state, "", window.location.pathname);
  }
  const { data } = await auth.getSession();
  await syncQuietly(data.session, baseUrl);
  const { data: sub } = auth.onAuthStateChange((_event, session) => {
    void syncQuietly(session, baseUrl);
  });
  return { error: errorDescription, stop: () => sub.subscription.unsubscribe() };
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "";
}

/** Signs in with Google in the default browser, through the loopback callback server. */
export async function signInWithGoogle(auth: AuthClient): Promise<void> {
  const port = await cmd.oauthGetPort();
  const redirectTo = `http://127.0.0.1:${port}/auth/callback`;
  const { data, error } = await auth.signInWithOAuth({
    provider: "google",
    options: { redirectTo, skipBrowserRedirect: true },
  });
  if (error) throw error;
  if (!data.url) throw new Error("No OAuth URL returned");
  // Start waiting for the browser before it is opened, so the redirect cannot be missed.
  const callback = cmd.oauthAwaitCallback(port);
  callback.catch(() => undefined);
  await cmd.openUrl(data.url);
  const callbackUrl = await callback;
  let code: string | null = null;
  try {
    code = new URL(callbackUrl).searchParams.get("code");
  } catch {
    code = null;
  }
  if (!code) throw new Error("No auth code in callback");
  const { error: exchangeError } = await auth.exchangeCodeForSession(code);
  if (exchangeError) throw exchangeError;
}

export async function signOut(auth: AuthClient): Promise<void> {
  await auth.signOut();
  await cmd.clearAuthToken();
}

/** How long leaving a service waits for it to end the session there. */
export const LEAVE_WAIT_MS = 3000;

/**
 * Leaves the service the program has moved away from: no more token
 * refreshes, and the session ended there if it answers within LEAVE_WAIT_MS
 * (this device's session only; a service that is down or gone does not hold
 * the switch up). The stored session is removed by settleStoredSessions when
 * the next service's client is made, whatever the old one answered.
 */
export async function leaveService(auth: AuthClient): Promise<void> {
  try {
    await auth.stopAutoRefresh();
    await Promise.race([auth.signOut({ scope: "local" }), new Promise((r) => setTimeout(r, LEAVE_WAIT_MS))]);
  } catch (error) {
    console.error("Failed to sign out of the previous service:", error);
  }
}

export interface ShownIdentity {
  name: string;
  email: string;
  avatar: string | null;
  initials: string;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** Name, avatar and initials shown for a user, whose metadata the service may leave out. */
export function shownIdentity(user: Pick<User, "email"> & Partial<Pick<User, "user_metadata">>): ShownIdentity {
  const meta = (user.user_metadata ?? {}) as Record<string, unknown>;
  const email = text(user.email);
  const name = text(meta.full_name) || text(meta.name) || (email.split("@")[0] ?? "");
  const avatar = text(meta.avatar_url) || text(meta.picture) || null;
  const initials =
    name
      .split(" ")
      .map((word) => word.charAt(0))
      .join("")
      .slice(0, 2)
      .toUpperCase() || "??";
  return { name, email, avatar, initials };
}

export { messageOf };
