import { GoTrueClient } from "@supabase/auth-js";
import { storageKeyFor } from "./storedSessions";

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
  | "stopAutoRefresh"
>;

/** Where the client signs in: the service's address and key, as the native side gives them at run time. */
export interface AuthService {
  baseUrl: string;
  apiKey: string;
}

/**
 * The hosted-auth client of a service, in the PKCE flow, with the session and
 * the code verifier kept in local storage under a key of that service's own
 * (storedSessions.ts), so a session survives restarts and never serves
 * another service. Only the settings page makes one (the preview windows must
 * not pay for it: it reads storage and may refresh tokens), once per service.
 */
export function createAuthClient(service: AuthService): AuthClient {
  return new GoTrueClient({
    url: `${service.baseUrl.replace(/\/+$/, "")}/auth/v1`,
    headers: { apikey: service.apiKey, Authorization: `Bearer ${service.apiKey}` },
    storageKey: storageKeyFor(service.baseUrl),
    // Local storage of the page; the client falls back to memory where the
    // web view offers none, rather than failing the page.
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    flowType: "pkce",
  });
}
