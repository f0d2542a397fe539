import {
  ArrowDownToLine,
  BetweenHorizontalStart,
  ChevronDown,
  Combine,
  Languages,
  Pencil,
  Replace,
  WandSparkles,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Menu, type MenuTheme } from "../../components/Menu";
import { SegmentedControl, type SegmentTheme } from "../../components/SegmentedControl";
import { Spinner } from "../../components/Spinner";
import { COMMAND, EVENT, type EventName } from "../../generated/names";
import { emit } from "../../native/bridge";
import * as cmd from "../../native/commands";
import type { PanelMargin } from "../../native/commands";
import { useAppEvent } from "../../native/useAppEvent";
import {
  ACTION_MODES,
  LANGUAGES,
  REWRITE_STYLES,
  capitalize,
  languageLabel,
  workName,
  type ActionMode,
  type OutputMode,
  type RewriteStyle,
} from "../../shared/constants";
import { storePreference, usePreferences } from "../../shared/preferences";
import { PLATFORM_WORDS } from "../../shared/platform";
import { readableError } from "../../shared/errors";

/** The message the inline flow sends when nobody is signed in. */
export const SIGN_IN_MESSAGE = "Sign in to use Velto";
/** Said when the line changed between the capture and Return (it was left as it is). */
export const LINE_CHANGED_NOTICE = "The line changed after it was read, so Velto left it as it is.";
const ACCENT = "#A78BFA";

const segmentTheme: SegmentTheme = {
  track: { borderRadius: 6, background: "#00000010", padding: 2 },
  option: { padding: "4px 10px", borderRadius: 5, fontSize: 10, border: "none", lineHeight: 1.2 },
  chosen: { background: "#A78BFA33", color: ACCENT, fontWeight: 600 },
  other: { background: "transparent", color: "#00000066", fontWeight: 400 },
  iconSize: 10,
  gap: 4,
};

const menuTheme: MenuTheme = {
  content: {
    background: "#FFFFFF",
    border: "1px solid #00000015",
    borderRadius: 8,
    boxShadow: "0 20px 25px -5px rgba(0,0,0,0.1), 0 8px 10px -6px rgba(0,0,0,0.1)",
  },
  item: { padding: "4px 12px", fontSize: 10, lineHeight: 1.5 },
  itemCurrent: { color: ACCENT, background: "#A78BFA15" },
  itemOther: { color: "#000000AA" },
  hoverClass: "data-[highlighted]:bg-[#00000008]",
};

const menuButtonStyle = { gap: 4, padding: "4px 8px", borderRadius: 6, background: "#00000010", border: "none" };

function emitQuietly(event: EventName): void {
  emit(event).catch((error) => console.error(`Failed to emit ${event}:`, error));
}

function RowLabel({ icon: Icon, color, label }: { icon: LucideIcon; color: string; label: string }) {
  return (
    <div className="flex items-center" style={{ gap: 6 }}>
      <Icon size={14} color={color} />
      <span style={{ fontSize: 11, fontWeight: 500, color: "#000000CC" }}>{label}</span>
    </div>
  );
}

function SettingsRow({ children }: { children: ReactNode }) {
  return (
    <div className="flex items-center justify-between" style={{ gap: 8 }}>
      {children}
    </div>
  );
}

export function KeyHintButton({
  text,
  keyLabel,
  emphasized = false,
  onMouseDown,
}: {
  text: string;
  /** The key that does the same; none for an action only the button does. */
  keyLabel?: string;
  emphasized?: boolean;
  onMouseDown: () => void;
}) {
  return (
    <button
      type="button"
      className="inline-flex items-center cursor-pointer"
      style={{ gap: 3, background: "none", border: "none", padding: 0 }}
      onMouseDown={(event) => {
        // Act on the press: the panel never takes focus, and the user's
        // application keeps its selection.
        event.preventDefault();
        onMouseDown();
      }}
    >
      <span
        style={{
          fontSize: 10,
          fontWeight: emphasized ? 500 : 400,
          color: emphasized ? "#00000077" : "#00000055",
          textDecoration: "underline",
          textDecorationColor: "#DDDDDD",
          textUnderlineOffset: 2,
        }}
      >
        {text}
      </span>
      {keyLabel !== undefined && (
        <kbd
          style={{
            fontFamily: "inherit",
            fontSize: 9,
            lineHeight: 1,
            borderRadius: 3,
            padding: "2px 6px",
            fontWeight: emphasized ? 600 : 500,
            background: emphasized ? "#00000015" : "#00000010",
            color: emphasized ? "#00000077" : "#00000055",
          }}
        >
          {keyLabel}
        </kbd>
      )}
    </button>
  );
}

const NO_MARGIN: PanelMargin = { top: 0, right: 0, bottom: 0, left: 0 };

/** The instruction news of the native side; anything malformed reads as none, not restarted. */
export function readInstructionNews(payload: unknown): { name: string | null; restarted: boolean } {
  const object = payload && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
  const name = typeof object.name === "string" && object.name !== "" ? object.name : null;
  return { name, restarted: object.restarted === true };
}

function directionOf(config: unknown): "above" | "below" {
  return config && typeof config === "object" && (config as { direction?: unknown }).direction === "above"
    ? "above"
    : "below";
}

/** The room the native side leaves around the card's box (its window fitted to the card); none when absent. */
export function marginOf(config: unknown): PanelMargin {
  const given = config && typeof config === "object" ? (config as { margin?: unknown }).margin : undefined;
  if (!given || typeof given !== "object") return NO_MARGIN;
  const side = (name: keyof PanelMargin) => {
    const value = (given as Record<string, unknown>)[name];
    return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
  };
  return { top: side("top"), right: side("right"), bottom: side("bottom"), left: side("left") };
}

export function InlinePreviewPanel() {
  const [text, setText] = useState("");
  const accumulated = useRef("");
  const [streaming, setStreaming] = useState(true);
  const [error, setError] = useState(false);
  const [signInNeeded, setSignInNeeded] = useState(false);
  // The answer of a line that changed before Return: offered, not written.
  const [lineChanged, setLineChanged] = useState(false);
  const [direction, setDirection] = useState<"above" | "below">("below");
  const [margin, setMargin] = useState<PanelMargin>(NO_MARGIN);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [prefs, applyPref] = usePreferences();
  const [languageMenuOpen, setLanguageMenuOpen] = useState(false);
  const [styleMenuOpen, setStyleMenuOpen] = useState(false);
  const [instruction, setInstruction] = useState<string | null>(null);

  const wrapperRef = useRef<HTMLDivElement>(null);
  const textAreaRef = useRef<HTMLDivElement>(null);
  const frame = useRef<number | null>(null);
  const streamingRef = useRef(streaming);
  streamingRef.current = streaming;

  // The answer so far is dropped: a new request is on its way.
  function clearAnswer() {
    accumulated.current = "";
    setText("");
    setStreaming(true);
    setError(false);
    setLineChanged(false);
  }

  const applyConfig = (config: unknown) => {
    setDirection(directionOf(config));
    setMargin(marginOf(config));
  };

  useEffect(() => {
    let live = true;
    cmd.getPanelConfig().then(
      (config) => live && applyConfig(config),
      (e) => console.error("Failed to read the panel configuration:", e),
    );
    cmd.getInlineInstruction().then(
      (answer) => live && setInstruction(readInstructionNews(answer).name),
      (e) => console.error("Failed to read the instruction:", e),
    );
    return () => {
      live = false;
    };
  }, []);

  useAppEvent(EVENT.inlinePanelConfig, applyConfig, "global");
  useAppEvent(
    EVENT.inlineSettingsToggled,
    (open) => {
      const isOpen = open === true;
      setSettingsOpen(isOpen);
      if (!isOpen) {
        setLanguageMenuOpen(false);
        setStyleMenuOpen(false);
      }
    },
    "global",
  );
  useAppEvent(
    EVENT.inlineTranslationChunk,
    (chunk) => {
      if (typeof chunk !== "string") return;
      accumulated.current += chunk;
      setText(accumulated.current);
    },
    "global",
  );
  useAppEvent(EVENT.inlineTranslationComplete, () => setStreaming(false), "global");
  useAppEvent(
    EVENT.inlineInstructionChanged,
    (payload) => {
      const news = readInstructionNews(payload);
      setInstruction(news.name);
      // Tab asked again: the answer so far belongs to the earlier instruction.
      if (news.restarted) clearAnswer();
    },
    "global",
  );
  useAppEvent(
    EVENT.inlineLineChanged,
    (answer) => {
      accumulated.current = typeof answer === "string" ? answer : "";
      setText(accumulated.current);
      setStreaming(false);
      setError(false);
      setLineChanged(true);
    },
    "global",
  );
  useAppEvent(
    EVENT.inlinePreviewError,
    (payload) => {
      const message = typeof payload === "string" && payload !== "" ? readableError(payload) : "Translation failed";
      setError(true);
      setStreaming(false);
      if (message === SIGN_IN_MESSAGE) setSignInNeeded(true);
      setText(message);
    },
    "global",
  );

  // Report the card's height once per animation frame at most; the native
  // side sizes and places the window from it.
  useEffect(() => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const wrapper = wrapperRef.current;
      if (!wrapper) return;
      const height = wrapper.getBoundingClientRect().height;
      const area = textAreaRef.current;
      if (streamingRef.current && area) area.scrollTop = area.scrollHeight;
      cmd.fireAndForget(cmd.updateCardBounds(height), COMMAND.updateCardBounds);
    });
  }, [text, streaming, settingsOpen]);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  function restart() {
    clearAnswer();
    emitQuietly(EVENT.inlineRetranslate);
  }

  function chooseAction(mode: ActionMode) {
    if (mode === prefs.actionMode) return;
    applyPref("actionMode", mode);
    storePreference("actionMode", mode);
    restart();
  }

  function chooseLanguage(code: string): boolean {
    if (code === prefs.targetLanguage) return false;
    applyPref("targetLanguage", code);
    setLanguageMenuOpen(false);
    storePreference("targetLanguage", code);
    restart();
    return true;
  }

  function chooseStyle(style: RewriteStyle): boolean {
    if (style === prefs.rewriteStyle) return false;
    applyPref("rewriteStyle", style);
    setStyleMenuOpen(false);
    storePreference("rewriteStyle", style);
    restart();
    return true;
  }

  function chooseOutputMode(mode: OutputMode) {
    applyPref("outputMode", mode);
    storePreference("outputMode", mode);
  }

  const mode = prefs.actionMode;
  const showLanguage = mode === "translate" || mode === "both";
  const showStyle = mode === "rewrite" || mode === "both";
  const waiting = streaming && text === "";
  const answerReady = !streaming && !error && !lineChanged;

  return (
    <div
      className={`velto-page flex flex-col h-screen overflow-hidden ${direction === "above" ? "justify-end" : "justify-start"}`}
      style={{
        background: "transparent",
        padding: `${margin.top}px ${margin.right}px ${margin.bottom}px ${margin.left}px`,
      }}
    >
      <div ref={wrapperRef} data-testid="card-wrapper" style={{ padding: 4, background: "transparent" }}>
        <div
          data-testid="card"
          style={{
            borderRadius: 12,
            border: "1px solid rgba(0,0,0,0.06)",
            background: "#F5F5F7",
            boxShadow: "0 8px 24px -4px rgba(0, 0, 0, 0.125), 0 0.5px 1px 0 rgba(255, 255, 255, 0.25)",
            fontFamily: "'Inter', system-ui, sans-serif",
          }}
        >
          {settingsOpen && (
            <>
              <div className="flex flex-col" style={{ padding: "12px 16px", gap: 10 }}>
                <SettingsRow>
                  <RowLabel icon={WandSparkles} color={ACCENT} label="Action" />
                  <SegmentedControl
                    label="Action"
                    theme={segmentTheme}
                    value={mode}
                    options={ACTION_MODES.map((m) => ({
                      key: m.value,
                      label: m.label,
                      icon: m.value === "translate" ? Languages : m.value === "rewrite" ? Pencil : Combine,
                    }))}
                    onChange={(k) => chooseAction(k as ActionMode)}
                  />
                </SettingsRow>
                {showLanguage && (
                  <SettingsRow>
                    <RowLabel icon={Languages} color="#60A5FA" label="Translate To" />
                    <Menu
                      open={languageMenuOpen}
                      onOpenChange={setLanguageMenuOpen}
                      triggerLabel="Translate To"
                      triggerStyle={menuButtonStyle}
                      trigger={<MenuFace text={languageLabel(prefs.targetLanguage)} />}
                      items={LANGUAGES.map((l) => ({ value: l.code, label: l.label }))}
                      value={prefs.targetLanguage}
                      onChoose={chooseLanguage}
                      side="bottom"
                      align="end"
                      theme={{ ...menuTheme, content: { ...menuTheme.content, width: 208, maxHeight: 256 } }}
                    />
                  </SettingsRow>
                )}
                {showStyle && (
                  <SettingsRow>
                    <RowLabel icon={Pencil} color="#F59E0B" label="Rewrite Style" />
                    <Menu
                      open={styleMenuOpen}
                      onOpenChange={setStyleMenuOpen}
                      triggerLabel="Rewrite Style"
                      triggerStyle={menuButtonStyle}
                      trigger={<MenuFace text={capitalize(prefs.rewriteStyle)} />}
                      items={REWRITE_STYLES.map((s) => ({ value: s, label: capitalize(s) }))}
                      value={prefs.rewriteStyle}
                      onChoose={(s) => chooseStyle(s as RewriteStyle)}
                      side="bottom"
                      align="end"
                      theme={{ ...menuTheme, content: { ...menuTheme.content, width: 160 } }}
                    />
                  </SettingsRow>
                )}
                <SettingsRow>
                  <RowLabel icon={ArrowDownToLine} color="#34D399" label="Insert As" />
                  <SegmentedControl
                    label="Insert As"
                    theme={segmentTheme}
                    value={prefs.outputMode}
                    options={[
                      { key: "replace", label: "Replace", icon: Replace },
                      { key: "append", label: "Append", icon: BetweenHorizontalStart },
                    ]}
                    onChange={(k) => chooseOutputMode(k as OutputMode)}
                  />
                </SettingsRow>
              </div>
              <div style={{ height: 1, background: "#00000010" }} />
            </>
          )}

          <div className="flex flex-col" style={{ padding: "10px 16px", maxHeight: 180 }}>
            <div
              ref={textAreaRef}
              data-testid="text-area"
              className="min-h-0 flex-1 overflow-y-auto velto-scroll-hidden"
            >
              {lineChanged && (
                <p
                  data-testid="line-changed"
                  style={{ margin: "0 0 6px", fontSize: 11, lineHeight: 1.4, color: "#B45309" }}
                >
                  {LINE_CHANGED_NOTICE}
                </p>
              )}
              {waiting ? (
                <div className="flex items-center" style={{ gap: 8 }}>
                  <Spinner size={14} color={ACCENT} />
                  <span style={{ fontSize: 13, color: "#00000044" }}>{workName(mode)}</span>
                </div>
              ) : (
                <p
                  data-testid="result-text"
                  style={{
                    margin: 0,
                    fontSize: 13,
                    lineHeight: 1.5,
                    whiteSpace: "pre-wrap",
                    overflowWrap: "anywhere",
                    color: error ? "rgba(239,68,68,0.8)" : "#000000CC",
                  }}
                >
                  {text}
                  {streaming && (
                    <span
                      className="velto-pulse"
                      aria-hidden
                      style={{
                        display: "inline-block",
                        width: 2,
                        height: 14,
                        marginLeft: 2,
                        verticalAlign: "text-bottom",
                        background: "#00000030",
                      }}
                    />
                  )}
                </p>
              )}
            </div>
            <div className="flex items-center justify-between shrink-0" style={{ marginTop: 8, gap: 8 }}>
              <div className="flex items-center min-w-0" style={{ gap: 4, fontSize: 10, whiteSpace: "nowrap" }}>
                {error ? (
                  !signInNeeded && <span style={{ color: "rgba(239,68,68,0.6)" }}>Error</span>
                ) : lineChanged ? null : (
                  <>
                    {showLanguage && <span style={{ color: "#00000055" }}>{languageLabel(prefs.targetLanguage)}</span>}
                    {mode === "both" && <span style={{ color: "#00000033" }}>·</span>}
                    {showStyle && <span style={{ color: "#00000055" }}>{capitalize(prefs.rewriteStyle)}</span>}
                    <InstructionChip name={instruction} onMouseDown={() => emitQuietly(EVENT.inlineCycleInstruction)} />
                  </>
                )}
              </div>
              <div className="flex items-center" style={{ gap: 10 }}>
                {!error && !lineChanged && !settingsOpen && (
                  <KeyHintButton
                    text="Configure"
                    keyLabel={PLATFORM_WORDS.keySymbol}
                    onMouseDown={() => emitQuietly(EVENT.inlineToggleSettings)}
                  />
                )}
                <KeyHintButton
                  text={error || lineChanged ? "Dismiss" : "Cancel"}
                  keyLabel="Esc"
                  onMouseDown={() => emitQuietly(EVENT.inlinePreviewCancel)}
                />
                {signInNeeded && (
                  <KeyHintButton
                    text="Sign in"
                    keyLabel="↵"
                    emphasized
                    // The same as Return: the native side ends the panel and brings the
                    // settings window to the front, without first giving the focus back
                    // to the application (a cancel would, racing the settings window).
                    onMouseDown={() => emitQuietly(EVENT.inlinePreviewConfirm)}
                  />
                )}
                {lineChanged && (
                  <>
                    <KeyHintButton text="Copy answer" onMouseDown={() => emitQuietly(EVENT.inlineCopyAnswer)} />
                    <KeyHintButton
                      text="Transform the new line"
                      keyLabel="↵"
                      emphasized
                      // The same as Return: the native side captures the line as it is now.
                      onMouseDown={() => emitQuietly(EVENT.inlinePreviewConfirm)}
                    />
                  </>
                )}
                {answerReady && (
                  <KeyHintButton
                    text={prefs.outputMode === "append" ? "Append" : "Replace"}
                    keyLabel="↵"
                    emphasized
                    onMouseDown={() => emitQuietly(EVENT.inlinePreviewConfirm)}
                  />
                )}
              </div>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}

/** The instruction the answer follows, or none; a press (or Tab) moves to the next one. */
function InstructionChip({ name, onMouseDown }: { name: string | null; onMouseDown: () => void }) {
  return (
    <button
      type="button"
      aria-label="Next instruction"
      className="inline-flex items-center cursor-pointer min-w-0"
      style={{ gap: 3, background: "none", border: "none", padding: 0, marginLeft: 4 }}
      onMouseDown={(event) => {
        event.preventDefault(); // the panel never takes the focus
        onMouseDown();
      }}
    >
      <span
        data-testid={name === null ? undefined : "instruction-name"}
        style={{
          maxWidth: 120,
          overflow: "hidden",
          textOverflow: "ellipsis",
          color: name === null ? "#00000055" : ACCENT,
          fontWeight: name === null ? 400 : 500,
        }}
      >
        {name ?? "No instruction"}
      </span>
      <kbd
        style={{
          fontFamily: "inherit",
          fontSize: 9,
          lineHeight: 1,
          borderRadius: 3,
          padding: "2px 6px",
          background: "#00000010",
          color: "#00000055",
        }}
      >
        Tab
      </kbd>
    </button>
  );
}

function MenuFace({ text }: { text: string }) {
  return (
    <>
      <span style={{ fontSize: 10, color: "#000000AA" }}>{text}</span>
      <ChevronDown size={10} color="#00000066" />
    </>
  );
}
