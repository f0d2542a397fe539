import { GoTrueClient } from "@supabase/auth-js";

/** The subset of the hosted-auth client the pages use; tests supply a fake. */
export type AuthClient = Pick<
  GoTrueClient,
  | "signInWithPassword"
  | "signUp"
  | "resend"
  | "signInWithOAuth"
  | "exchangeCodeForSession"
  | "getSession"
  | "onAuthStateChange"
  | "signOut"
>;

let client: AuthClient | undefined;

/**
 * The hosted-auth client of the service, in the PKCE flow, with the session and
 * the code verifier kept in local storage so a session survives restarts. It
 * is made on first use: only the settings page signs in, and the preview
 * windows must not pay for it (it reads storage and may refresh tokens).
 */
export function getAuthClient(): AuthClient {
  client ??= new GoTrueClient({
    url: `${__SERVICE_BASE_URL__.replace(/\/+$/, "")}/auth/v1`,
    headers: { apikey: __SERVICE_API_KEY__, Authorization: `Bearer ${__SERVICE_API_KEY__}` },
    storageKey: "velto-auth",
    // Local storage of the page; the client falls back to memory where the
    // web view offers none, rather than failing the page.
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    flowType: "pkce",
  });
  return client;
}
