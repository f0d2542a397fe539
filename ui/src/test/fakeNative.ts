import { act } from "@testing-library/react";
import { vi } from "vitest";
import type { CommandName, EventName } from "../generated/names";

type Handler = (args: Record<string, unknown>) => unknown;
/** Answers by command; only names from the shared table are accepted. */
export type Handlers = Partial<Record<CommandName, Handler>>;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/**
 * A fake native side speaking the page contract: answers commands from
 * handlers (a thrown error becomes {err}), records every call, and turns
 * shell:emit into an event delivered back to the page.
 */
export const fake = {
  handlers: {} as Handlers,
  calls: [] as Call[],
  emitted: [] as { event: string; payload: unknown }[],
};

export function resetFakeNative(handlers: Handlers = {}): void {
  fake.handlers = { ...handlers };
  fake.calls = [];
  fake.emitted = [];
  window.webkit = {
    messageHandlers: {
      velto: {
        postMessage: async ({ cmd, args }) => {
          fake.calls.push({ cmd, args });
          if (cmd === "shell:emit") {
            const { event, payload } = args as { event: string; payload: unknown };
            fake.emitted.push({ event, payload });
            queueMicrotask(() => window.__velto?.dispatch?.(event, payload, null));
            return { ok: null };
          }
          const handler = fake.handlers[cmd as CommandName];
          if (!handler) return { err: `unknown command ${cmd}` };
          try {
            return { ok: (await handler(args)) ?? null };
          } catch (error) {
            return { err: error instanceof Error ? error.message : String(error) };
          }
        },
      },
    },
  };
}

export const callsOf = (cmd: CommandName) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
export const emittedEvents = () => fake.emitted.map((e) => e.event);

/** Delivers an event from the native side, as the shell would. */
export async function dispatch(event: EventName, payload: unknown = null, target: string | null = null): Promise<void> {
  await act(async () => {
    window.__velto?.dispatch?.(event, payload, target);
  });
}

/** Lets pending promises and their renders settle. */
export async function flush(): Promise<void> {
  await act(async () => {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
    else for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

/** The service the native side names when nothing else was chosen: the built-in one. */
export const BUILT_IN_SERVICE = {
  baseUrl: "http://127.0.0.1:54330",
  apiKey: "built-in-key",
  source: "built-in",
  user: null,
  system: { baseUrl: null, file: "/etc/velto/velto.json" },
  builtIn: { baseUrl: "http://127.0.0.1:54330" },
  setAside: [],
};

export const SERVICE_HANDLERS: Handlers = {
  get_service: () => BUILT_IN_SERVICE,
};

export const PREFERENCE_HANDLERS: Handlers = {
  get_target_language: () => "en",
  get_action_mode: () => "translate",
  get_output_mode: () => "replace",
  get_rewrite_style: () => "professional",
  set_target_language: () => null,
  set_action_mode: () => null,
  set_output_mode: () => null,
  set_rewrite_style: () => null,
  get_instructions: () => [{ name: "Shorter", text: "Make it shorter." }],
  get_default_instruction: () => "",
  set_instructions: () => null,
  set_default_instruction: () => null,
  get_inline_instruction: () => ({ name: null, restarted: false }),
  get_app_rules: () => [],
  set_app_rules: () => null,
  get_builtin_app_rules: () => [],
  set_builtin_app_rule: () => null,
  list_open_apps: () => [],
  get_history_enabled: () => false,
  set_history_enabled: () => null,
  list_history: () => ({ entries: [], problem: null }),
};
