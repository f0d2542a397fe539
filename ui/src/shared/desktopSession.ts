// The desktop session as the native side reports it (get_desktop_session and
// desktop-session-changed), and the words every page uses to say what the
// program cannot do there and what the user does instead: the Settings banner
// and the onboarding's permission step show the same notice.
import { useEffect, useState } from "react";
import { EVENT } from "../generated/names";
import * as cmd from "../native/commands";
import { useAppEvent } from "../native/useAppEvent";

/** The keys the desktop itself bound for Velto's triggers (its global shortcuts), in the desktop's words. */
export interface DesktopTriggers {
  inline?: string;
  popup?: string;
}

/** The desktop session as the native side reports it, what the program cannot do there, and the desktop's keys. */
export interface DesktopSession {
  session: "x11" | "wayland";
  /** On Wayland: Velto is an X11 client of XWayland (true) or a native Wayland client (false). */
  throughXwayland: boolean;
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
  const { session, through_xwayland, missing, triggers } = answer as {
    session?: unknown;
    through_xwayland?: unknown;
    missing?: unknown;
    triggers?: unknown;
  };
  if (session !== "x11" && session !== "wayland") return null;
  if (!Array.isArray(missing) || !missing.every((m) => typeof m === "string")) return null;
  return { session, throughXwayland: through_xwayland === true, missing, triggers: readTriggers(triggers) };
}

/**
 * The session, asked for on mount and replaced by every desktop-session-changed
 * (the desktop binds Velto's shortcuts asynchronously, often after the page
 * asked); null until a well-formed answer came, and after a malformed one.
 */
export function useDesktopSession(): DesktopSession | null {
  const [session, setSession] = useState<DesktopSession | null>(null);
  useAppEvent(EVENT.desktopSessionChanged, (payload) => setSession(readDesktopSession(payload)), "global");
  useEffect(() => {
    let live = true;
    cmd.getDesktopSession().then(
      (answer) => live && setSession(readDesktopSession(answer)),
      (error) => console.error("Failed to read the desktop session:", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return session;
}

/** The native side's names of what a session lacks (src/base/desktop_session.hpp). */
export const MISSING_GLOBAL_TRIGGER = "global-double-tap";
export const MISSING_NATIVE_TYPING = "native-app-typing";
export const MISSING_INPUT_DEVICES = "input-devices";
export const MISSING_CLIPBOARD_ACCESS = "clipboard-access";
export const MISSING_WINDOW_FOCUS = "window-focus";
export const MISSING_TEXT_ACCESS = "text-access";
export const MISSING_KEYSTROKE_GRANT = "keystroke-grant";

/** The line KWin (KDE Plasma) wants in a program's desktop entry before it lets the program type. */
export const KWIN_FAKE_INPUT_LINE = "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input";

/** What each missing capability means to the user, by the native side's names (Velto running through XWayland). */
export const MISSING_TEXT: Record<string, string> = {
  [MISSING_GLOBAL_TRIGGER]: "The double tap of Alt works only in X11 applications.",
  [MISSING_NATIVE_TYPING]:
    "Velto cannot type into native Wayland applications until you allow it in the desktop's remote control dialog (restart Velto to be asked again); until then it reaches their text only through accessibility.",
  [MISSING_INPUT_DEVICES]:
    "Velto cannot read your keyboards for the double tap of Alt: add your user to the input group (sudo usermod -aG input $USER), then log in again.",
  [MISSING_CLIPBOARD_ACCESS]:
    "Velto cannot read or write the clipboard: this compositor offers programs no clipboard access (GNOME and KDE do not).",
  [MISSING_WINDOW_FOCUS]:
    "Velto cannot tell which window has the focus (it needs sway's IPC, or KWin's scripting on KDE Plasma): it does not focus the window you typed in again, and shows its panel at the bottom centre of the screen.",
  [MISSING_KEYSTROKE_GRANT]: `Velto cannot type into applications: KWin gives keystrokes only to a program its desktop entry names by its full path. Velto's entry needs the line ${KWIN_FAKE_INPUT_LINE} (the package's has it; for a user tree, see the README), then start Velto again.`,
  [MISSING_TEXT_ACCESS]:
    "Velto cannot reach any application's text: the accessibility bus is not reachable and the compositor offers no virtual keyboard. Turn on your desktop's accessibility.",
};

/**
 * Where Velto is a native Wayland client the same names mean more: no key of
 * another application reaches it at all, and without the virtual keyboard it
 * types nowhere.
 */
const NATIVE_WAYLAND_TEXT: Record<string, string> = {
  [MISSING_GLOBAL_TRIGGER]: "The double tap of Alt is not seen: Wayland gives no program the keys of another.",
  [MISSING_NATIVE_TYPING]:
    "Velto cannot type: the compositor offers no virtual keyboard; it reaches text only through accessibility.",
};

/**
 * Through XWayland (GNOME) the focused native window is told by Velto's
 * GNOME Shell extension, not by sway's IPC.
 */
const XWAYLAND_TEXT: Record<string, string> = {
  [MISSING_WINDOW_FOCUS]:
    "Velto cannot tell which native window has the focus or where it is: enable its GNOME Shell extension (gnome-extensions enable velto-windows@tryvelto.com, then log in again). Until then it does not focus that window again, and shows its panel at the bottom centre of the screen.",
};

/** The words for one missing capability in this session, or undefined when the pages have none. */
export function missingText(session: DesktopSession, name: string): string | undefined {
  const wayland = session.session === "wayland";
  const own = wayland && !session.throughXwayland ? NATIVE_WAYLAND_TEXT : wayland ? XWAYLAND_TEXT : {};
  return own[name] ?? MISSING_TEXT[name];
}

/** A desktop shortcut that runs the instance command, for the desktops that do not bind one themselves. */
export const SHORTCUT_EXAMPLES: { desktop: string; how: string }[] = [
  { desktop: "sway", how: "bindsym $mod+period exec velto --inline" },
  { desktop: "Hyprland", how: "bind = SUPER, period, exec, velto --inline" },
  { desktop: "GNOME", how: "Settings → Keyboard → Custom Shortcuts, command velto --inline" },
  { desktop: "KDE Plasma", how: "its Shortcuts settings, a new command velto --inline" },
];

export const INLINE_COMMAND = "velto --inline";

/** What a session notice says, in the order it is shown. */
export interface SessionNotice {
  title: string;
  /** One line per missing capability. */
  gaps: string[];
  /** How to start Velto instead of the double tap, while the desktop has bound no inline trigger; else null. */
  shortcut: { portal: string; command: string } | null;
  /** The keys the desktop bound for Velto, said as such; null when it bound none. */
  bound: string | null;
}

const sessionName = (session: DesktopSession) => (session.session === "wayland" ? "Wayland" : "X11");

/** A capability the pages have no words for is still named, readably, rather than left out. */
const unknownGap = (session: DesktopSession, name: string) =>
  `Not available in this ${sessionName(session)} session: ${name.replaceAll("-", " ")}.`;

function boundText(triggers: DesktopTriggers): string | null {
  const parts = [
    triggers.inline && `${triggers.inline} transforms the line you are typing`,
    triggers.popup && `${triggers.popup} opens Velto`,
  ].filter(Boolean);
  if (parts.length === 0) return null;
  return `Your desktop's shortcuts: ${parts.join("; ")}. Change them in its shortcut settings.`;
}

/** What to tell the user about this session; null when nothing is missing (X11: nothing is said). */
export function sessionNotice(session: DesktopSession | null): SessionNotice | null {
  if (!session || session.missing.length === 0) return null;
  return {
    title: session.session === "wayland" ? "Wayland session" : "Limited session",
    gaps: session.missing.map((name) => missingText(session, name) ?? unknownGap(session, name)),
    shortcut: session.missing.includes(MISSING_GLOBAL_TRIGGER)
      ? {
          portal: "If the desktop asks to give Velto a shortcut (KDE Plasma, GNOME 48 and later, Hyprland), accept it.",
          command: "Elsewhere, bind a desktop shortcut to",
        }
      : null,
    bound: boundText(session.triggers),
  };
}

/**
 * What the user does to start Velto where it is not the double tap of Alt
 * ("press Ctrl+Alt+Space"): the keys the desktop bound, else, while the double
 * tap is missing (it reaches X11 applications only, or nothing), the desktop
 * shortcut to the instance command. null: the double tap, in the page's own words.
 */
export function triggerInstead(session: DesktopSession | null): string | null {
  if (!session) return null;
  if (session.triggers.inline) return `press ${session.triggers.inline}`;
  if (session.missing.includes(MISSING_GLOBAL_TRIGGER)) return `press your desktop shortcut for ${INLINE_COMMAND}`;
  return null;
}
