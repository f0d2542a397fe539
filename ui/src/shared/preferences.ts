import { useEffect, useState } from "react";
import * as cmd from "../native/commands";
import {
  isActionMode,
  isLanguageCode,
  isOutputMode,
  isRewriteStyle,
  type ActionMode,
  type OutputMode,
  type RewriteStyle,
} from "./constants";

export interface Preferences {
  targetLanguage: string;
  actionMode: ActionMode;
  rewriteStyle: RewriteStyle;
  outputMode: OutputMode;
}

export const DEFAULT_PREFERENCES: Preferences = {
  targetLanguage: "en",
  actionMode: "translate",
  rewriteStyle: "professional",
  outputMode: "replace",
};

type Apply = <K extends keyof Preferences>(key: K, value: Preferences[K]) => void;

/**
 * Asks for the four stored preferences with independent calls and applies each
 * answer on its own, only when it is a known value; anything else keeps the
 * default. A failed call goes to the console.
 */
export function loadPreferences(apply: Apply, isLive: () => boolean = () => true): void {
  const load = <K extends keyof Preferences>(
    key: K,
    call: () => Promise<unknown>,
    valid: (v: unknown) => v is Preferences[K],
  ) => {
    call().then(
      (value) => {
        if (isLive() && valid(value)) apply(key, value);
      },
      (error) => console.error(`Failed to load ${key}:`, error),
    );
  };
  load("targetLanguage", cmd.getTargetLanguage, isLanguageCode);
  load("actionMode", cmd.getActionMode, isActionMode);
  load("outputMode", cmd.getOutputMode, isOutputMode);
  load("rewriteStyle", cmd.getRewriteStyle, isRewriteStyle);
}

/** The page's preference state, loaded once on mount. */
export function usePreferences(): [Preferences, Apply] {
  const [prefs, setPrefs] = useState<Preferences>(DEFAULT_PREFERENCES);
  const apply: Apply = (key, value) => setPrefs((p) => (p[key] === value ? p : { ...p, [key]: value }));
  useEffect(() => {
    let live = true;
    loadPreferences(apply, () => live);
    return () => {
      live = false;
    };
  }, []);
  return [prefs, apply];
}

const SETTERS: { [K in keyof Preferences]: (v: Preferences[K]) => Promise<unknown> } = {
  targetLanguage: cmd.setTargetLanguage,
  actionMode: cmd.setActionMode,
  rewriteStyle: cmd.setRewriteStyle,
  outputMode: cmd.setOutputMode,
};

/** Stores a preference without waiting; a failure goes to the console and the page keeps the value. */
export function storePreference<K extends keyof Preferences>(key: K, value: Preferences[K]): void {
  cmd.fireAndForget(SETTERS[key](value), `Saving ${key}`);
}
