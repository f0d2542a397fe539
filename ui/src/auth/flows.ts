import type { Session, User } from "@supabase/auth-js";
import * as cmd from "../native/commands";
import type { AuthClient } from "./client";

/** Pushes the access token to the native token store, or clears it. */
export async function syncTokenToNative(token: string | null | undefined): Promise<void> {
  if (token) await cmd.setAuthToken(token);
  else await cmd.clearAuthToken();
}

function syncQuietly(session: Session | null | undefined): Promise<void> {
  return syncTokenToNative(session?.access_token).catch((error) =>
    console.error("Failed to sync the access token:", error),
  );
}

/**
 * Finishes a sign-in that came back in the page address (a PKCE code or an
 * error), pushes the current token to the native side, and keeps it in step
 * with every later auth change for the page's life. Yields the address's
 * error text, decoded, or null.
 */
export async function completeAuthRedirect(auth: AuthClient): Promise<{ error: string | null; stop: () => void }> {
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
  await syncQuietly(data.session);
  const { data: sub } = auth.onAuthStateChange((_event, session) => {
    void syncQuietly(session);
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
