import { Check, Info, Lock, Minus, RefreshCw, Settings, Shield, ShieldCheck, X } from "lucide-react";
import { Fragment, useCallback, useEffect, useRef, useState } from "react";
import { SessionNotice } from "../../components/SessionNotice";
import * as cmd from "../../native/commands";
import { Decorations } from "./Decorations";
import {
  type DesktopSession,
  KWIN_FAKE_INPUT_LINE,
  MISSING_KEYSTROKE_GRANT,
  sessionNotice,
  useDesktopSession,
} from "../../shared/desktopSession";
import { PLATFORM_WORDS, type PermissionCheckWords } from "../../shared/platform";

export const PERMISSION_POLL_MS = 1500;

/**
 * Asks for the accessibility state at once, every 1.5 s and whenever the
 * window regains focus or becomes visible, until it is granted or the step is
 * left; answers that arrive after that are ignored. Each answer is handed on
 * (its parts are shown), and a granted one ends the step's wait.
 */
function usePermissionPolling(granted: boolean, onAnswer: (answer: cmd.Permissions) => void) {
  useEffect(() => {
    if (granted) return;
    let live = true;
    const check = () => {
      cmd.checkPermissions().then(
        (answer) => {
          if (live) onAnswer(cmd.readPermissions(answer));
        },
        (error) => console.error("[Onboarding] check_permissions failed:", error),
      );
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") check();
    };
    check();
    const timer = setInterval(check, PERMISSION_POLL_MS);
    window.addEventListener("focus", check);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener("focus", check);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [granted, onAnswer]);
}

export const GreenCircle = ({ children }: { children: React.ReactNode }) => (
  <div
    className="flex items-center justify-center"
    style={{
      width: 72,
      height: 72,
      borderRadius: 36,
      background: "rgba(52,211,153,0.09)",
      border: "1px solid rgba(52,211,153,0.19)",
      boxShadow: "0 4px 30px rgba(52,211,153,0.13)",
      boxSizing: "border-box",
    }}
  >
    {children}
  </div>
);

const STEPS = PLATFORM_WORDS.permissionSteps;
const rowDivider = <div style={{ height: 1, background: "rgba(255,255,255,0.03)" }} />;

/** How one part of the permission stands, in this desktop's words. */
interface CheckRow {
  id: string;
  label: string;
  state: "done" | "missing" | "notApplicable";
  hint: string;
}

/**
 * A native Wayland client types through what the compositor gives (a virtual
 * keyboard, KWin's fake input), not XTEST: its keys row says so, and on KDE
 * Plasma what the desktop entry needs.
 */
function keysWords(session: DesktopSession | null): PermissionCheckWords | undefined {
  if (!session || session.session !== "wayland" || session.throughXwayland) return undefined;
  return {
    label: "Keystrokes can be sent to applications",
    missing: session.missing.includes(MISSING_KEYSTROKE_GRANT)
      ? `Add ${KWIN_FAKE_INPUT_LINE} to Velto's desktop entry, then start Velto again`
      : "The compositor offers programs no virtual keyboard",
  };
}

function rowsOf(checks: cmd.PermissionCheck[], session: DesktopSession | null): CheckRow[] {
  return checks.map((check) => {
    const words = (check.id === "keys" ? keysWords(session) : undefined) ?? PLATFORM_WORDS.permissionChecks[check.id];
    const state = check.ok === null ? "notApplicable" : check.ok ? "done" : "missing";
    const hint =
      state === "missing"
        ? (words?.missing ?? "")
        : state === "notApplicable"
          ? (words?.notApplicable ?? "Not used here")
          : "";
    return { id: check.id, label: words?.label ?? check.label, state, hint };
  });
}

const STATE_LOOK = {
  done: { text: "Done", color: "#34D399", icon: <Check size={12} color="#34D399" /> },
  missing: { text: "Missing", color: "#F87171", icon: <X size={12} color="#F87171" /> },
  notApplicable: {
    text: "Not applicable",
    color: "rgba(255,255,255,0.33)",
    icon: <Minus size={12} color="rgba(255,255,255,0.33)" />,
  },
} as const;

const badge = (children: React.ReactNode, size = 20) => (
  <span
    className="flex items-center justify-center shrink-0"
    style={{
      width: size,
      height: size,
      borderRadius: size / 2,
      fontSize: 12,
      fontWeight: 600,
      color: "rgba(255,255,255,0.8)",
      background: "rgba(255,255,255,0.063)",
      border: "1px solid rgba(255,255,255,0.08)",
      boxSizing: "border-box",
    }}
  >
    {children}
  </span>
);

/** A command-line flag stays on one line, so it can be read and copied whole. */
const withUnbrokenFlags = (text: string) =>
  text.split(/(--[a-z][a-z-]*)/).map((part, i) =>
    i % 2 === 1 ? (
      <code key={i} style={{ whiteSpace: "nowrap", fontSize: 11.5, color: "rgba(255,255,255,0.73)" }}>
        {part}
      </code>
    ) : (
      part
    ),
  );

/** What an explicit check (the button, or Turn On) found, shown under the button. */
type Outcome = { kind: "checking" } | { kind: "missing"; text: string } | { kind: "failed"; text: string };

export function PermissionStep({ granted, onGranted }: { granted: boolean; onGranted: () => void }) {
  const [checks, setChecks] = useState<cmd.PermissionCheck[] | null>(null);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  // What the session lacks besides accessibility (a Wayland session: the double tap, typing), and what to do.
  const session = useDesktopSession();
  const notice = sessionNotice(session);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const onAnswer = useCallback(
    (answer: cmd.Permissions) => {
      if (answer.checks.length > 0) setChecks(answer.checks);
      if (answer.accessibility) onGranted();
    },
    [onGranted],
  );
  usePermissionPolling(granted, onAnswer);

  /** Checks now and says what it found: the granted screen, or what is still missing. */
  const checkAgain = useCallback(async () => {
    setOutcome({ kind: "checking" });
    let answer: cmd.Permissions;
    try {
      answer = cmd.readPermissions(await cmd.checkPermissions());
    } catch (error) {
      console.error("[Onboarding] check_permissions failed:", error);
      if (live.current) setOutcome({ kind: "failed", text: "Could not check: " + String(error) });
      return;
    }
    if (!live.current) return;
    onAnswer(answer);
    if (answer.accessibility) {
      setOutcome(null);
      return;
    }
    const missing = rowsOf(answer.checks, session)
      .filter((row) => row.state === "missing")
      .map((row) => row.label);
    setOutcome({
      kind: "missing",
      text: missing.length > 0 ? "Still missing: " + missing.join(", ") : "Still not granted",
    });
  }, [onAnswer, session]);

  const turnOn = useCallback(async () => {
    setOutcome({ kind: "checking" });
    try {
      await cmd.openPermissionSettings();
    } catch (error) {
      console.error("[Onboarding] open_permission_settings failed:", error);
    }
    await checkAgain();
  }, [checkAgain]);

  if (granted) {
    return (
      <div className="absolute inset-0">
        <div
          className="absolute"
          style={{
            left: 250,
            top: 80,
            width: 400,
            height: 400,
            background: "radial-gradient(circle, rgba(52,211,153,0.09) 0%, rgba(52,211,153,0) 100%)",
            filter: "blur(60px)",
          }}
        />
        <Decorations extraDots />
        <div
          className="absolute flex flex-col items-center justify-center text-center"
          style={{ left: 56, top: 56, width: 788, height: 507 }}
        >
          <GreenCircle>
            <Check size={32} color="#34D399" />
          </GreenCircle>
          <h1 style={{ margin: "24px 0 0", fontSize: 24, fontWeight: 600, color: "#34D399", lineHeight: 1.2 }}>
            Permission Granted
          </h1>
          <p style={{ margin: "8px 0 0", fontSize: 14, lineHeight: 1.6, color: "rgba(255,255,255,0.33)" }}>
            Accessibility access is enabled. Velto can now
            <br />
            read and replace selected text in your apps.
          </p>
          <div
            className="flex items-center"
            style={{ marginTop: 24, gap: 6, fontSize: 12, color: "rgba(52,211,153,0.27)" }}
          >
            <ShieldCheck size={13} />
            Your data stays private — only selected text is processed.
          </div>
          {notice && (
            <SessionNotice notice={notice} withBound style={{ width: 560, marginTop: 24, boxSizing: "border-box" }} />
          )}
        </div>
      </div>
    );
  }

  const rows = checks ? rowsOf(checks, session) : null;
  const checking = outcome?.kind === "checking";
  // With the parts the page fills the room between the wizard's header and footer.
  return (
    <div
      className="absolute flex flex-col items-center justify-center text-center"
      style={{
        left: 0,
        right: 0,
        top: rows ? 60 : 56,
        height: rows ? 476 : 507,
        padding: "0 56px",
        gap: rows ? 14 : 32,
      }}
    >
      {/* The parts need the room: the shield shows with the plain steps only. */}
      {!rows && (
        <div
          className="flex items-center justify-center"
          style={{
            width: 64,
            height: 64,
            borderRadius: 16,
            background: "rgba(167,139,250,0.08)",
            border: "1px solid rgba(167,139,250,0.19)",
            boxSizing: "border-box",
          }}
        >
          <Shield size={28} color="#A78BFA" />
        </div>
      )}
      <div className="flex flex-col items-center">
        <h1 style={{ margin: 0, fontSize: 24, fontWeight: 600, color: "#FFFFFF", lineHeight: 1.2 }}>
          System Permission
        </h1>
        <p
          style={{
            margin: "8px 0 0",
            maxWidth: rows ? 600 : 440,
            fontSize: 14,
            lineHeight: 1.6,
            color: "rgba(255,255,255,0.33)",
          }}
        >
          Velto needs Accessibility access to read and replace
          {rows ? " " : <br />}
          selected text in other apps.
        </p>
      </div>
      {/* With a session notice beside it the card narrows so both fit the window's width. */}
      <div className="flex items-start" style={{ gap: 16 }}>
        <div
          className="text-left"
          style={{
            width: notice ? 472 : rows ? 560 : 480,
            borderRadius: 12,
            background: "rgba(255,255,255,0.024)",
            border: "1px solid rgba(255,255,255,0.07)",
          }}
        >
          {rows
            ? rows.map((row, i) => (
                <Fragment key={row.id}>
                  {i > 0 && rowDivider}
                  <div
                    className="flex items-center"
                    data-check={row.id}
                    data-state={row.state}
                    style={{ padding: "6px 20px", gap: 12 }}
                  >
                    {badge(STATE_LOOK[row.state].icon)}
                    <div className="flex flex-col" style={{ flex: 1, minWidth: 0 }}>
                      <span style={{ fontSize: 13, color: "rgba(255,255,255,0.73)" }}>{row.label}</span>
                      {row.hint && <span style={{ fontSize: 11.5, color: "rgba(255,255,255,0.33)" }}>{row.hint}</span>}
                    </div>
                    <span style={{ fontSize: 11.5, fontWeight: 600, color: STATE_LOOK[row.state].color }}>
                      {STATE_LOOK[row.state].text}
                    </span>
                  </div>
                </Fragment>
              ))
            : STEPS.map((step, i) => (
                <Fragment key={step}>
                  {i > 0 && rowDivider}
                  <div className="flex items-center" style={{ padding: "14px 20px", gap: 12 }}>
                    {badge(i + 1, 28)}
                    <span style={{ fontSize: 13, color: "rgba(255,255,255,0.73)" }}>{step}</span>
                  </div>
                </Fragment>
              ))}
          {rows &&
            PLATFORM_WORDS.permissionAdvice.map((advice) => (
              <Fragment key={advice}>
                {rowDivider}
                <div className="flex items-center" data-advice style={{ padding: "6px 20px", gap: 12 }}>
                  {badge(<Info size={12} color="rgba(255,255,255,0.55)" />)}
                  <span style={{ fontSize: 12, color: "rgba(255,255,255,0.5)" }}>{withUnbrokenFlags(advice)}</span>
                </div>
              </Fragment>
            ))}
          {rowDivider}
          <div className="flex flex-col" style={{ padding: rows ? "10px 20px" : "16px 20px", gap: 6 }}>
            <div className="flex" style={{ gap: 8 }}>
              <button
                type="button"
                onClick={() => void turnOn()}
                disabled={checking}
                className="flex flex-1 items-center justify-center cursor-pointer"
                style={{
                  gap: 8,
                  padding: rows ? "10px 0" : "12px 0",
                  borderRadius: 10,
                  border: "none",
                  fontSize: 14,
                  fontWeight: 600,
                  color: "rgba(0,0,0,0.8)",
                  background: "#A78BFA",
                }}
              >
                <Settings size={15} />
                {PLATFORM_WORDS.permissionButton}
              </button>
              <button
                type="button"
                onClick={() => void checkAgain()}
                disabled={checking}
                className="flex items-center justify-center cursor-pointer"
                style={{
                  gap: 6,
                  padding: rows ? "10px 14px" : "12px 14px",
                  borderRadius: 10,
                  border: "1px solid rgba(255,255,255,0.1)",
                  fontSize: 13,
                  fontWeight: 600,
                  color: "rgba(255,255,255,0.73)",
                  background: "rgba(255,255,255,0.05)",
                }}
              >
                <RefreshCw size={13} />
                {checking ? "Checking…" : "Check Again"}
              </button>
            </div>
            {/* What a check found takes the place of the note under the buttons. */}
            {outcome && outcome.kind !== "checking" ? (
              <span role="status" style={{ fontSize: 12, lineHeight: 1.4, fontWeight: 600, color: "#F87171" }}>
                {outcome.text}
              </span>
            ) : (
              PLATFORM_WORDS.permissionButtonNote && (
                <span style={{ fontSize: 11, lineHeight: 1.4, color: "rgba(255,255,255,0.3)" }}>
                  {PLATFORM_WORDS.permissionButtonNote}
                </span>
              )
            )}
          </div>
        </div>
        {notice && (
          <SessionNotice notice={notice} withBound style={{ width: 300, flexShrink: 0, boxSizing: "border-box" }} />
        )}
      </div>
      <div className="flex items-center" style={{ gap: 6, fontSize: 12, color: "rgba(255,255,255,0.2)" }}>
        <Lock size={12} />
        Only selected text is processed — nothing else is read or stored.
      </div>
    </div>
  );
}
