import { vi } from "vitest";
import type { AuthClient } from "../auth/client";

type Listener = (event: string, session: unknown) => void;

export interface FakeSession {
  access_token: string;
  user: { email?: string; user_metadata?: Record<string, unknown>; identities?: unknown[] };
}

/** A stand-in for the hosted-auth client: every operation is a spy with a sensible answer. */
export function fakeAuth(initial: FakeSession | null = null) {
  const listeners = new Set<Listener>();
  let session = initial;
  const change = (event: string, next: FakeSession | null) => {
    session = next;
    for (const l of [...listeners]) l(event, next);
  };
  const auth = {
    getSession: vi.fn(async () => ({ data: { session }, error: null })),
    onAuthStateChange: vi.fn((cb: Listener) => {
      listeners.add(cb);
      return { data: { subscription: { id: "x", callback: cb, unsubscribe: () => listeners.delete(cb) } } };
    }),
    signInWithPassword: vi.fn(async (): Promise<unknown> => ({ data: { session: null, user: null }, error: null })),
    signUp: vi.fn(async (): Promise<unknown> => ({ data: { session: null, user: null }, error: null })),
    resend: vi.fn(async (): Promise<unknown> => ({ data: {}, error: null })),
    signInWithOAuth: vi.fn(async (): Promise<unknown> => ({
      data: { provider: "google", url: "https://auth.test/authorize" },
      error: null,
    })),
    exchangeCodeForSession: vi.fn(async (): Promise<unknown> => ({ data: {}, error: null })),
    signOut: vi.fn(async () => {
      change("SIGNED_OUT", null);
      return { error: null };
    }),
    stopAutoRefresh: vi.fn(async () => undefined),
  };
  return { auth, client: auth as unknown as AuthClient, change, listenerCount: () => listeners.size };
}

export const serviceError = (message: string) => ({ data: { session: null, user: null }, error: { message } });
