// The service the program talks to, as the native side reports it
// (get_service, set_service, service-changed), and what Check found there
// (check_service). The pages' sign-in client is built from the address and
// key read here at run time; the bundle carries neither.

/** Where a service choice came from, in the native side's words. */
export type ServiceSource = "user" | "system" | "built-in" | "command-line";

export interface ServiceInfo {
  baseUrl: string;
  apiKey: string;
  source: ServiceSource;
  /** The user's own choice in Settings, if any; hasKey: a key is stored for it. */
  user: { baseUrl: string; hasKey: boolean } | null;
  /** The administrator's file and the address it gives, if any. */
  system: { baseUrl: string | null; file: string };
  builtInBaseUrl: string;
  /** Why a source above the one in use was not taken, one sentence each. */
  setAside: string[];
  /** In a change: the program moved to another address (and dropped the access token). */
  addressChanged: boolean;
}

const SOURCES: ServiceSource[] = ["user", "system", "built-in", "command-line"];
const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** A well-formed service answer, else null. */
export function readService(answer: unknown): ServiceInfo | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  const baseUrl = text(a.baseUrl);
  const source = SOURCES.find((s) => s === a.source);
  if (!baseUrl || typeof a.apiKey !== "string" || !source) return null;
  const user = a.user && typeof a.user === "object" ? (a.user as Record<string, unknown>) : null;
  const system = a.system && typeof a.system === "object" ? (a.system as Record<string, unknown>) : {};
  const builtIn = a.builtIn && typeof a.builtIn === "object" ? (a.builtIn as Record<string, unknown>) : {};
  return {
    baseUrl,
    apiKey: a.apiKey,
    source,
    user: user && text(user.baseUrl) ? { baseUrl: text(user.baseUrl), hasKey: user.hasKey === true } : null,
    system: { baseUrl: text(system.baseUrl) || null, file: text(system.file) },
    builtInBaseUrl: text(builtIn.baseUrl),
    setAside: Array.isArray(a.setAside) ? a.setAside.filter((s): s is string => typeof s === "string") : [],
    addressChanged: a.addressChanged === true,
  };
}

/** Where the service in use comes from, as Settings says it. */
export function sourceWords(service: ServiceInfo): string {
  switch (service.source) {
    case "user":
      return "Your choice";
    case "system":
      return `Set by the administrator (${service.system.file})`;
    case "command-line":
      return "Given on the command line";
    default:
      return "Built in";
  }
}

export interface CheckStep {
  ok: boolean;
  text: string;
}

export interface ServiceCheck {
  ok: boolean;
  baseUrl: string;
  health: CheckStep;
  signIn: CheckStep;
}

function readStep(step: unknown): CheckStep {
  const s = step && typeof step === "object" ? (step as Record<string, unknown>) : {};
  return { ok: s.ok === true, text: text(s.text) };
}

/** A check_service answer; anything malformed reads as failed steps without words. */
export function readServiceCheck(answer: unknown): ServiceCheck {
  const a = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  return { ok: a.ok === true, baseUrl: text(a.baseUrl), health: readStep(a.health), signIn: readStep(a.signIn) };
}

export const SIGNED_OUT_NOTICE = "Signed out: the service address changed";
