/** The keys the desktop itself bound for Velto's triggers (its global shortcuts), in the desktop's words. */
export interface DesktopTriggers {
  inline?: string;
  popup?: string;
}

/** The desktop session as the native side reports it, what the program cannot do there, and the desktop's keys. */
export interface DesktopSession {
  session: "x11" | "wayland";
  missing: string[];
  triggers: DesktopTriggers;
}

function readTriggers(triggers: unknown): DesktopTriggers {
  if (!triggers || typeof triggers !== "object") return {};
  const { inline, popup } = triggers as { inline?: unknown; popup?: unknown };
  const out: DesktopTriggers = {};
  if (typeof inline === "string" && inline !== "") out.inline = inline;
  if (typeof popup === "string" && popup !== "") out.popup = popup;
  return out;
}

/** A well-formed answer of get_desktop_session (or desktop-session-changed), else null (nothing is shown). */
export function readDesktopSession(answer: unknown): DesktopSession | null {
  if (!answer || typeof answer !== "object") return null;
  const { session, missing, triggers } = answer as { session?: unknown; missing?: unknown; triggers?: unknown };
  if (session !== "x11" && session !== "wayland") return null;
  if (!Array.isArray(missing) || !missing.every((m) => typeof m === "string")) return null;
  return { session, missing, triggers: readTriggers(triggers) };
}

/** What each missing capability means to the user, by the native side's names. */
const MISSING_TEXT: Record<string, string> = {
  "global-double-tap": "The double tap of Alt works only in X11 applications.",
  "native-app-typing": "In native Wayland applications Velto reads and changes text only through accessibility.",
};

const SHORTCUT_EXAMPLES: { desktop: string; how: string }[] = [
  { desktop: "sway", how: "bindsym $mod+period exec velto --inline" },
  { desktop: "Hyprland", how: "bind = SUPER, period, exec, velto --inline" },
  { desktop: "GNOME", how: "Settings → Keyboard → Custom Shortcuts, command velto --inline" },
];

const code = { fontFamily: "monospace", fontSize: 11, color: "rgba(255,255,255,0.75)" } as const;

/** Says, at the top of Settings, what is missing in this session and what to do; nothing when nothing is. */
export function SessionBanner({ session }: { session: DesktopSession | null }) {
  if (!session || session.missing.length === 0) return null;
  const lines = session.missing.map((name) => MISSING_TEXT[name] ?? `Not available here: ${name}.`);
  return (
    <section
      role="status"
      aria-label="Desktop session"
      style={{
        margin: "12px 20px 0",
        padding: "10px 12px",
        borderRadius: 8,
        background: "rgba(251,191,36,0.08)",
        border: "1px solid rgba(251,191,36,0.3)",
        fontSize: 12,
        lineHeight: 1.4,
        color: "rgba(255,255,255,0.7)",
      }}
    >
      <strong style={{ color: "#FBBF24" }}>{session.session === "wayland" ? "Wayland session" : "Limited session"}</strong>
      <ul style={{ margin: "4px 0", paddingLeft: 16 }}>
        {lines.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      {session.missing.includes("global-double-tap") && (
        <>
          <p style={{ margin: "4px 0 2px" }}>
            Bind a desktop shortcut to <span style={code}>velto --inline</span>:
          </p>
          <ul style={{ margin: 0, paddingLeft: 16 }}>
            {SHORTCUT_EXAMPLES.map((e) => (
              <li key={e.desktop}>
                {e.desktop}: <span style={code}>{e.how}</span>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
