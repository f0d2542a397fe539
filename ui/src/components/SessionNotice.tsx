import type { CSSProperties } from "react";
import { INLINE_COMMAND, SHORTCUT_EXAMPLES, type SessionNotice as Notice } from "../shared/desktopSession";

const code = { fontFamily: "monospace", fontSize: 11, color: "rgba(255,255,255,0.75)" } as const;

/**
 * What the session lacks and what to do instead, as a box the page places
 * (style: its margins and width). withBound adds the keys the desktop bound,
 * for pages that do not show them elsewhere.
 */
export function SessionNotice({
  notice,
  style,
  withBound = false,
}: {
  notice: Notice;
  style?: CSSProperties;
  withBound?: boolean;
}) {
  return (
    <section
      role="status"
      aria-label="Desktop session"
      style={{
        padding: "10px 12px",
        borderRadius: 8,
        background: "rgba(251,191,36,0.08)",
        border: "1px solid rgba(251,191,36,0.3)",
        fontSize: 12,
        // Tight enough for the longest notice (KDE's keystroke grant with the
        // shortcut examples) to fit the onboarding's permission step.
        lineHeight: 1.3,
        color: "rgba(255,255,255,0.7)",
        textAlign: "left",
        ...style,
      }}
    >
      <strong style={{ color: "#FBBF24" }}>{notice.title}</strong>
      <ul style={{ margin: "4px 0", paddingLeft: 16, listStyle: "disc" }}>
        {notice.gaps.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      {notice.shortcut && (
        <>
          <p style={{ margin: "4px 0 2px" }}>{notice.shortcut.portal}</p>
          <p style={{ margin: "4px 0 2px" }}>
            {notice.shortcut.command} <span style={code}>{INLINE_COMMAND}</span>:
          </p>
          <ul style={{ margin: 0, paddingLeft: 16, listStyle: "disc" }}>
            {SHORTCUT_EXAMPLES.map((e) => (
              <li key={e.desktop}>
                {e.desktop}: <span style={code}>{e.how}</span>
              </li>
            ))}
          </ul>
        </>
      )}
      {withBound && notice.bound && <p style={{ margin: "4px 0 0" }}>{notice.bound}</p>}
    </section>
  );
}
