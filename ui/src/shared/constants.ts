export interface Language {
  code: string;
  label: string;
}

/** Target languages in the order menus list them. */
export const LANGUAGES: readonly Language[] = [
  { code: "zh", label: "Chinese (Simplified)" },
  { code: "zh-Hant", label: "Chinese (Traditional)" },
  { code: "en", label: "English" },
  { code: "ja", label: "Japanese" },
  { code: "ko", label: "Korean" },
  { code: "de", label: "German" },
  { code: "fr", label: "French" },
  { code: "es", label: "Spanish" },
  { code: "it", label: "Italian" },
  { code: "pt", label: "Portuguese" },
  { code: "ru", label: "Russian" },
  { code: "th", label: "Thai" },
  { code: "vi", label: "Vietnamese" },
  { code: "ar", label: "Arabic" },
  { code: "cs", label: "Czech" },
  { code: "da", label: "Danish" },
  { code: "fi", label: "Finnish" },
  { code: "hr", label: "Croatian" },
  { code: "hu", label: "Hungarian" },
  { code: "id", label: "Indonesian" },
  { code: "ms", label: "Malay" },
  { code: "nb", label: "Norwegian Bokmål" },
  { code: "nl", label: "Dutch" },
  { code: "pl", label: "Polish" },
  { code: "ro", label: "Romanian" },
  { code: "sv", label: "Swedish" },
  { code: "tr", label: "Turkish" },
  { code: "uk", label: "Ukrainian" },
];

export const REWRITE_STYLES = ["professional", "casual", "formal", "friendly", "concise"] as const;
export type RewriteStyle = (typeof REWRITE_STYLES)[number];

export const ACTION_MODES = [
  { value: "translate", label: "Translate" },
  { value: "rewrite", label: "Rewrite" },
  { value: "both", label: "Both" },
] as const;
export type ActionMode = (typeof ACTION_MODES)[number]["value"];

export const OUTPUT_MODES = [
  { value: "replace", label: "Replace" },
  { value: "append", label: "Append" },
] as const;
export type OutputMode = (typeof OUTPUT_MODES)[number]["value"];

/** Upper-cases the first character and leaves the rest as it is. */
export function capitalize(text: string): string {
  return text.length === 0 ? text : text.charAt(0).toUpperCase() + text.slice(1);
}

/** The label of a language code; codes outside the table read "English". */
export function languageLabel(code: unknown): string {
  return LANGUAGES.find((l) => l.code === code)?.label ?? "English";
}

export const isLanguageCode = (value: unknown): value is string =>
  typeof value === "string" && LANGUAGES.some((l) => l.code === value);
export const isRewriteStyle = (value: unknown): value is RewriteStyle =>
  typeof value === "string" && (REWRITE_STYLES as readonly string[]).includes(value);
export const isActionMode = (value: unknown): value is ActionMode =>
  typeof value === "string" && ACTION_MODES.some((m) => m.value === value);
export const isOutputMode = (value: unknown): value is OutputMode =>
  typeof value === "string" && OUTPUT_MODES.some((m) => m.value === value);

/** What the pages call the work while a result streams in. */
export function workName(mode: ActionMode): string {
  return mode === "rewrite" ? "Rewriting" : mode === "both" ? "Enhancing" : "Translating";
}
