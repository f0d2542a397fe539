import { GoTrueClient } from "@supabase/auth-js";
import { nativeSessionStorage, type SessionStorage } from "./nativeStorage";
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
 * the code verifier kept by the program (nativeStorage.ts) under a key of that
 * service's own (storedSessions.ts), so a session survives restarts, is the
 * program's before any page exists, and never serves another service. Only
 * the settings page makes one (the preview windows must not pay for it: it
 * may refresh tokens), once per service.
 */
export function createAuthClient(service: AuthService, storage: SessionStorage = nativeSessionStorage()): AuthClient {
  return new GoTrueClient({
    url: `${service.baseUrl.replace(/\/+$/, "")}/auth/v1`,
    headers: { apikey: service.apiKey, Authorization: `Bearer ${service.apiKey}` },
    storageKey: storageKeyFor(service.baseUrl),
    storage,
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    flowType: "pkce",
  });
}
