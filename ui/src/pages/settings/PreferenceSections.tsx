import * as Switch from "@radix-ui/react-switch";
import {
  ArrowDownToLine,
  ChevronDown,
  Combine,
  ExternalLink,
  Keyboard,
  Languages,
  Pencil,
  Power,
  Replace,
  ShieldCheck,
  BetweenHorizontalStart,
  WandSparkles,
  type LucideIcon,
} from "lucide-react";
import type { ReactNode } from "react";
import { KeyCap } from "../../components/KeyCap";
import { Menu, type MenuTheme } from "../../components/Menu";
import { SegmentedControl, type SegmentTheme } from "../../components/SegmentedControl";
import {
  ACTION_MODES,
  LANGUAGES,
  REWRITE_STYLES,
  capitalize,
  languageLabel,
  type ActionMode,
  type OutputMode,
  type RewriteStyle,
} from "../../shared/constants";
import type { Preferences } from "../../shared/preferences";
import { PLATFORM_WORDS } from "../../shared/platform";
import type { DesktopTriggers } from "../../shared/desktopSession";

const ACCENT = "#A78BFA";

const segmentTheme: SegmentTheme = {
  track: {
    borderRadius: 8,
    padding: 2,
    background: "rgba(255,255,255,0.04)",
    border: "1px solid rgba(255,255,255,0.03)",
  },
  option: { padding: "5px 12px", borderRadius: 6, fontSize: 11, border: "1px solid transparent" },
  chosen: {
    background: "rgba(167,139,250,0.145)",
    borderColor: "rgba(167,139,250,0.25)",
    color: ACCENT,
    fontWeight: 600,
  },
  other: { color: "rgba(255,255,255,0.6)", background: "transparent", borderColor: "transparent", fontWeight: 400 },
  iconSize: 11,
  gap: 5,
};

const menuTheme: MenuTheme = {
  content: {
    borderRadius: 8,
    background: "#2C2C2E",
    border: "1px solid rgba(255,255,255,0.1)",
    boxShadow: "0 10px 30px rgba(0,0,0,0.4)",
  },
  item: { padding: "8px 12px", fontSize: 12, lineHeight: 1.2 },
  itemCurrent: { color: ACCENT, background: "rgba(167,139,250,0.1)" },
  itemOther: { color: "rgba(255,255,255,0.6)" },
  hoverClass: "data-[highlighted]:bg-[rgba(255,255,255,0.05)]",
};

export function SettingRowLabel({
  icon: Icon,
  label,
  iconColor = "rgba(255,255,255,0.33)",
}: {
  icon: LucideIcon;
  label: string;
  iconColor?: string;
}) {
  return (
    <div className="flex items-center" style={{ gap: 10 }}>
      <Icon size={16} color={iconColor} />
      <span style={{ fontSize: 13, color: "rgba(255,255,255,0.8)" }}>{label}</span>
    </div>
  );
}

/** A titled box of setting rows. */
export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section style={{ padding: "12px 20px" }}>
      <h2 style={{ margin: 0, fontSize: 13, fontWeight: 600, color: "rgba(255,255,255,0.8)" }}>{title}</h2>
      <div
        style={{
          marginTop: 8,
          borderRadius: 12,
          background: "rgba(255,255,255,0.03)",
          border: "1px solid rgba(255,255,255,0.063)",
        }}
      >
        {children}
      </div>
    </section>
  );
}

export const Divider = () => <div style={{ height: 1, background: "rgba(255,255,255,0.03)" }} />;

export function Row({ children, below }: { children: ReactNode; below?: ReactNode }) {
  return (
    <div style={{ padding: "12px 16px" }}>
      <div className="flex items-center justify-between" style={{ gap: 12 }}>
        {children}
      </div>
      {below && (
        <div
          className="flex items-center flex-wrap"
          style={{ marginTop: 8, paddingLeft: 26, fontSize: 11, color: "rgba(255,255,255,0.5)", gap: 4 }}
        >
          {below}
        </div>
      )}
    </div>
  );
}

const menuButtonStyle = {
  gap: 6,
  padding: "5px 10px",
  borderRadius: 8,
  background: "rgba(255,255,255,0.04)",
  border: "1px solid rgba(255,255,255,0.063)",
};

function MenuButtonFace({ text }: { text: string }) {
  return (
    <>
      <span style={{ fontSize: 12, color: "rgba(255,255,255,0.6)" }}>{text}</span>
      <ChevronDown size={12} color="rgba(255,255,255,0.27)" />
    </>
  );
}

/** The settings shortcut as the native side reports it; available is false when another program holds it. */
export interface SettingsShortcut {
  accelerator: string;
  available: boolean;
}

/** A well-formed answer of get_settings_shortcut, else null (nothing is shown). */
export function readSettingsShortcut(answer: unknown): SettingsShortcut | null {
  if (!answer || typeof answer !== "object") return null;
  const { accelerator, available } = answer as { accelerator?: unknown; available?: unknown };
  if (typeof accelerator !== "string" || accelerator === "" || typeof available !== "boolean") return null;
  return { accelerator, available };
}

const KEY_LABELS: Record<string, string> = {
  Control: "Ctrl",
  Semicolon: ";",
  Shift: "Shift",
  Alt: "Alt",
  Super: "Super",
};

/** "Control+Semicolon" as the keys read on a keyboard: "Ctrl ;". */
export function acceleratorLabel(accelerator: string): string {
  return accelerator
    .split("+")
    .map((part) => KEY_LABELS[part] ?? part)
    .join(" ");
}

/** A switch of the settings rows. */
export function Toggle({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <Switch.Root
      checked={checked}
      onCheckedChange={onChange}
      aria-label={label}
      className="relative shrink-0 cursor-pointer"
      style={{
        width: 36,
        height: 22,
        borderRadius: 11,
        border: "none",
        padding: 0,
        background: checked ? ACCENT : "rgba(255,255,255,0.15)",
        boxShadow: checked ? "0 2px 8px rgba(167,139,250,0.27)" : "none",
        transition: "background 150ms, box-shadow 150ms",
      }}
    >
      <Switch.Thumb
        className="absolute block"
        style={{
          top: 4,
          left: 4,
          width: 14,
          height: 14,
          borderRadius: 7,
          background: "#FFFFFF",
          transform: checked ? "translateX(14px)" : "translateX(0)",
          transition: "transform 150ms ease",
        }}
      />
    </Switch.Root>
  );
}

const READ_KEYBOARDS_TEXT =
  "Reads Alt from your keyboards (/dev/input), so the double tap works in every application. Your user must be in " +
  "the input group (sudo usermod -aG input $USER, then log in again). Keys are only watched: while the panel is " +
  "up, Return and Escape also reach the application. Takes effect the next time Velto starts.";

export interface PreferenceSectionsProps {
  prefs: Preferences;
  startAtLogin: boolean;
  settingsShortcut: SettingsShortcut | null;
  /** The keys the desktop bound for the triggers; none: the program's own keys are shown. */
  desktopTriggers?: DesktopTriggers;
  accessibility: boolean;
  languageMenuOpen: boolean;
  styleMenuOpen: boolean;
  setLanguageMenuOpen: (open: boolean) => void;
  setStyleMenuOpen: (open: boolean) => void;
  onStartAtLogin: (on: boolean) => void;
  /** Whether the keyboards are read for the double tap (Wayland only); undefined: the row is not shown. */
  readKeyboards?: boolean;
  onReadKeyboards: (on: boolean) => void;
  onActionMode: (mode: ActionMode) => void;
  onLanguage: (code: string) => void;
  onStyle: (style: RewriteStyle) => void;
  onOutputMode: (mode: OutputMode) => void;
  onFixPermission: () => void;
}

export function PreferenceSections(p: PreferenceSectionsProps) {
  const { prefs } = p;
  // Keys the desktop bound (its global shortcuts, on Wayland) replace the ones the program holds itself.
  const inlineKeys = p.desktopTriggers?.inline;
  const popupKeys = p.desktopTriggers?.popup;
  const showLanguage = prefs.actionMode === "translate" || prefs.actionMode === "both";
  const showStyle = prefs.actionMode === "rewrite" || prefs.actionMode === "both";
  return (
    <>
      <Section title="General">
        <Row>
          <SettingRowLabel icon={Power} label="Run on startup" iconColor={ACCENT} />
          <Toggle label="Run on startup" checked={p.startAtLogin} onChange={p.onStartAtLogin} />
        </Row>
        <Divider />
        <Row
          below={
            inlineKeys ? (
              <span>{`Type in any app, then press ${inlineKeys} to translate or rewrite. Your desktop assigned these keys; change them in its shortcut settings.`}</span>
            ) : (
              <>
                <span>Type in any app, then double-tap</span>
                <KeyCap style={shortcutCap}>{PLATFORM_WORDS.keySymbol}</KeyCap>
                <span>{PLATFORM_WORDS.keyAside}to translate or rewrite.</span>
              </>
            )
          }
        >
          <SettingRowLabel icon={Keyboard} label="Quick access shortcut" iconColor={ACCENT} />
          <KeyCap style={shortcutCap}>{inlineKeys ?? `${PLATFORM_WORDS.keySymbol} ${PLATFORM_WORDS.keySymbol}`}</KeyCap>
        </Row>
        {p.readKeyboards !== undefined && (
          <>
            <Divider />
            <Row below={<span>{READ_KEYBOARDS_TEXT}</span>}>
              <SettingRowLabel icon={Keyboard} label="Double tap in Wayland apps" iconColor={ACCENT} />
              <Toggle label="Double tap in Wayland apps" checked={p.readKeyboards} onChange={p.onReadKeyboards} />
            </Row>
          </>
        )}
        {popupKeys ? (
          <>
            <Divider />
            <Row>
              <SettingRowLabel icon={Keyboard} label="Settings shortcut" iconColor={ACCENT} />
              <KeyCap style={shortcutCap}>{popupKeys}</KeyCap>
            </Row>
          </>
        ) : (
          p.settingsShortcut && (
            <>
              <Divider />
              <Row
                below={
                  p.settingsShortcut.available ? undefined : (
                    <span role="note">
                      {`Another program uses ${acceleratorLabel(p.settingsShortcut.accelerator)}. Open Settings from the tray icon instead.`}
                    </span>
                  )
                }
              >
                <SettingRowLabel icon={Keyboard} label="Settings shortcut" iconColor={ACCENT} />
                {p.settingsShortcut.available ? (
                  <KeyCap style={shortcutCap}>{acceleratorLabel(p.settingsShortcut.accelerator)}</KeyCap>
                ) : (
                  <span style={{ fontSize: 12, color: "rgba(255,255,255,0.45)" }}>Unavailable</span>
                )}
              </Row>
            </>
          )
        )}
      </Section>

      <Section title="Writing">
        <Row>
          <SettingRowLabel icon={WandSparkles} label="Mode" iconColor={ACCENT} />
          <SegmentedControl
            label="Mode"
            theme={segmentTheme}
            value={prefs.actionMode}
            options={ACTION_MODES.map((m) => ({
              key: m.value,
              label: m.label,
              icon: m.value === "translate" ? Languages : m.value === "rewrite" ? Pencil : Combine,
            }))}
            onChange={(k) => p.onActionMode(k as ActionMode)}
          />
        </Row>
        {showLanguage && (
          <>
            <Divider />
            <Row>
              <SettingRowLabel icon={Languages} label="Target language" iconColor="#60A5FA" />
              <Menu
                open={p.languageMenuOpen}
                onOpenChange={p.setLanguageMenuOpen}
                triggerLabel="Target language"
                triggerStyle={menuButtonStyle}
                trigger={<MenuButtonFace text={languageLabel(prefs.targetLanguage)} />}
                items={LANGUAGES.map((l) => ({ value: l.code, label: l.label }))}
                value={prefs.targetLanguage}
                onChoose={(code) => p.onLanguage(code)}
                side="top"
                align="end"
                theme={{ ...menuTheme, content: { ...menuTheme.content, width: 208, maxHeight: 208 } }}
              />
            </Row>
          </>
        )}
        {showStyle && (
          <>
            <Divider />
            <Row>
              <SettingRowLabel icon={Pencil} label="Rewrite style" iconColor="#F59E0B" />
              <Menu
                open={p.styleMenuOpen}
                onOpenChange={p.setStyleMenuOpen}
                triggerLabel="Rewrite style"
                triggerStyle={menuButtonStyle}
                trigger={<MenuButtonFace text={capitalize(prefs.rewriteStyle)} />}
                items={REWRITE_STYLES.map((s) => ({ value: s, label: capitalize(s) }))}
                value={prefs.rewriteStyle}
                onChoose={(s) => p.onStyle(s as RewriteStyle)}
                side="top"
                align="end"
                theme={{ ...menuTheme, content: { ...menuTheme.content, width: 160 } }}
              />
            </Row>
          </>
        )}
        <Divider />
        <Row>
          <SettingRowLabel icon={ArrowDownToLine} label="Insert as" iconColor="#34D399" />
          <SegmentedControl
            label="Insert as"
            theme={segmentTheme}
            value={prefs.outputMode}
            options={[
              { key: "replace", label: "Replace", icon: Replace },
              { key: "append", label: "Append", icon: BetweenHorizontalStart },
            ]}
            onChange={(k) => p.onOutputMode(k as OutputMode)}
          />
        </Row>
      </Section>

      <Section title="System Permission">
        <Row
          below={
            <span>
              {p.accessibility
                ? "Translate or rewrite selected text in other apps."
                : "Required — Can't read or replace selected text without this permission."}
            </span>
          }
        >
          <SettingRowLabel icon={ShieldCheck} label="Accessibility" iconColor={ACCENT} />
          {p.accessibility ? (
            <span
              className="flex items-center"
              style={{
                gap: 6,
                padding: "3px 10px",
                borderRadius: 999,
                fontSize: 11,
                fontWeight: 500,
                color: "#34D399",
                background: "rgba(52,211,153,0.08)",
                border: "1px solid rgba(52,211,153,0.19)",
              }}
            >
              <span style={{ width: 6, height: 6, borderRadius: 3, background: "#34D399" }} />
              Granted
            </span>
          ) : (
            <button
              type="button"
              onClick={p.onFixPermission}
              className="flex items-center cursor-pointer bg-[#EF4444] hover:bg-[#DC2626]"
              style={{
                gap: 5,
                padding: "4px 12px",
                borderRadius: 999,
                border: "none",
                fontSize: 11,
                fontWeight: 600,
                color: "#FFFFFF",
              }}
            >
              Fix Now
              <ExternalLink size={11} />
            </button>
          )}
        </Row>
      </Section>
    </>
  );
}

const shortcutCap = {
  fontSize: 11,
  fontWeight: 500,
  color: "rgba(255,255,255,0.53)",
  background: "rgba(255,255,255,0.04)",
  border: "1px solid rgba(255,255,255,0.08)",
  borderRadius: 6,
  padding: "3px 6px",
};
