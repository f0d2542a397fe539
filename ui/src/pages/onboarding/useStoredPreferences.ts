import { useRef } from "react";
import { storePreference, usePreferences, type Preferences } from "../../shared/preferences";

/**
 * The four preferences for the wizard with write-through setters: a setter
 * changes the value and stores it without waiting, also when it is unchanged.
 * The output mode is mirrored in a reference for event handlers.
 */
export function useStoredPreferences() {
  const [prefs, apply] = usePreferences();
  const latest = useRef(prefs);
  latest.current = prefs;
  const set =
    <K extends keyof Preferences>(key: K) =>
    (value: Preferences[K]) => {
      apply(key, value);
      latest.current = { ...latest.current, [key]: value };
      storePreference(key, value);
    };
  return {
    prefs,
    latest,
    setRewriteStyle: set("rewriteStyle"),
    setTargetLanguage: set("targetLanguage"),
    setOutputMode: set("outputMode"),
    setActionMode: set("actionMode"),
  };
}
