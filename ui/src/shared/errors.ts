// The service answers an error with a JSON object whose message is meant for
// the user ("No offline translation into Japanese. …"); the native side
// reports it as "API error {status}: {body}". Panels show that message alone
// rather than the raw JSON; any other text is shown as it stands.
const API_ERROR = /^API error \d{3}[^:]*: ([\s\S]*)$/;
const MESSAGE_KEYS = ["error", "msg", "message", "error_description"] as const;

export function readableError(text: string): string {
  const body = API_ERROR.exec(text)?.[1];
  if (body === undefined) return text;
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return text;
  }
  if (typeof parsed !== "object" || parsed === null) return text;
  const fields = parsed as Record<string, unknown>;
  for (const key of MESSAGE_KEYS) {
    const value = fields[key];
    if (typeof value === "string" && value.trim() !== "") return value;
  }
  return text;
}
