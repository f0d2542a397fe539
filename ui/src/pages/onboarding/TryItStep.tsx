import { Languages, PenTool, Pencil, Replace } from "lucide-react";
import { useRef, useState } from "react";
import { EVENT } from "../../generated/names";
import { emit, listenGlobal } from "../../native/bridge";
import * as cmd from "../../native/commands";
import { useAppEvent } from "../../native/useAppEvent";
import { LANGUAGES, REWRITE_STYLES, capitalize, type OutputMode, type RewriteStyle } from "../../shared/constants";
import { computePreviewAnchor } from "./computePreviewAnchor";
import { OptionDropdown } from "./OptionDropdown";
import { useOptionDoubleTap } from "./useOptionDoubleTap";
import type { useStoredPreferences } from "./useStoredPreferences";
import { PLATFORM_WORDS } from "../../shared/platform";

/** How long the wizard waits for the preview card to report ready before it sends the request anyway. */
export const PREVIEW_READY_TIMEOUT_MS = 2000;

/** Resolves when the preview card reports ready or the timeout passes, whichever comes first. */
function waitForPreviewReady(): { ready: Promise<void>; cancel: () => void } {
  let finish = () => {};
  const ready = new Promise<void>((resolve) => {
    let done = false;
    let stop: (() => void) | undefined;
    const timer = setTimeout(() => finish(), PREVIEW_READY_TIMEOUT_MS);
    finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      stop?.();
      resolve();
    };
    listenGlobal(EVENT.onboardingPreviewReady, () => finish()).then(
      (unlisten) => {
        if (done) unlisten();
        else stop = unlisten;
      },
      // Without the ready signal the wait ends at the timeout.
      (error) => console.error("[Onboarding] Failed to listen for the preview card:", error),
    );
  });
  return { ready, cancel: () => finish() };
}

/**
 * Puts a result into the text box the way typing would, so the box's own undo
 * history and input events stay intact.
 */
export function insertAsTyped(box: HTMLTextAreaElement, insert: string, replaceAll: boolean): void {
  box.focus();
  if (replaceAll) box.select();
  else box.setSelectionRange(box.value.length, box.value.length);
  // Deprecated, but still the only way to insert as typing does, into the box's undo history.
  // eslint-disable-next-line @typescript-eslint/no-deprecated
  const done = typeof document.execCommand === "function" && document.execCommand("insertText", false, insert);
  if (!done) {
    box.setRangeText(insert, box.selectionStart, box.selectionEnd, "end");
    box.dispatchEvent(new Event("input", { bubbles: true }));
  }
}

const keyCapStyle = {
  fontFamily: "inherit",
  fontSize: 11,
  fontWeight: 600,
  lineHeight: 1,
  color: "rgba(255,255,255,0.47)",
  background: "rgba(255,255,255,0.063)",
  border: "1px solid rgba(255,255,255,0.08)",
  borderRadius: 4,
  padding: "3px 6px",
};

export function TryItStep({
  preferences,
  onTried,
}: {
  preferences: ReturnType<typeof useStoredPreferences>;
  onTried: () => void;
}) {
  const { prefs, latest } = preferences;
  const [text, setText] = useState("");
  const textRef = useRef(text);
  textRef.current = text;
  const [, setPreviewOpen] = useState(false);
  const previewOpen = useRef(false);
  const boxRef = useRef<HTMLTextAreaElement>(null);

  const openPreview = (open: boolean) => {
    previewOpen.current = open;
    setPreviewOpen(open);
  };

  function closePreview() {
    openPreview(false);
    cmd.fireAndForget(cmd.hideOnboardingPreview(), "[Onboarding] hide_onboarding_preview");
  }

  async function doTranslate() {
    const input = textRef.current.trim();
    if (input === "") return;
    let wait: ReturnType<typeof waitForPreviewReady> | undefined;
    try {
      const anchor = await computePreviewAnchor(boxRef.current);
      openPreview(true);
      onTried();
      // Subscribe before asking for the window, so the card's ready signal cannot be missed.
      wait = waitForPreviewReady();
      await cmd.showOnboardingPreview(anchor.x, anchor.y);
      await wait.ready;
      boxRef.current?.focus();
      const p = latest.current;
      cmd
        .translate(input, p.targetLanguage, p.actionMode, p.rewriteStyle)
        .catch((error) => console.error("[Onboarding] translate error:", error));
    } catch (error) {
      wait?.cancel();
      console.error("[Onboarding] doTranslate error:", error);
    }
  }

  useOptionDoubleTap(doTranslate);

  useAppEvent(EVENT.onboardingPreviewConfirm, (payload) => {
    if (typeof payload === "string" && payload !== "") {
      const result = payload.trim();
      const append = latest.current.outputMode === "append";
      const box = boxRef.current;
      if (!box) setText((old) => (append ? `${old}\n\n${result}` : result));
      else {
        insertAsTyped(box, append ? `\n\n${result}` : result, !append);
        setText(box.value);
      }
    }
    closePreview();
  });
  useAppEvent(EVENT.onboardingPreviewCancel, () => {
    closePreview();
    boxRef.current?.focus();
  });
  useAppEvent(EVENT.localEnter, () => {
    if (previewOpen.current)
      emit(EVENT.onboardingPreviewRequestConfirm).catch((e) => console.error("[Onboarding] emit failed:", e));
  });
  useAppEvent(EVENT.localEscape, () => {
    if (previewOpen.current)
      emit(EVENT.onboardingPreviewCancel).catch((e) => console.error("[Onboarding] emit failed:", e));
  });

  const dot = <span style={{ fontSize: 14, color: "rgba(255,255,255,0.2)" }}>·</span>;

  return (
    <div className="absolute inset-x-0 flex flex-col items-center" style={{ top: 88 }}>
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
        <PenTool size={28} color="#A78BFA" />
      </div>
      <h1 style={{ margin: "16px 0 0", fontSize: 24, fontWeight: 600, color: "#FFFFFF", lineHeight: 1.2 }}>
        Try Velto
      </h1>
      <p style={{ margin: "8px 0 0", fontSize: 13, color: "rgba(255,255,255,0.4)" }}>
        Your invisible text writing assistant works in all apps
      </p>
      <div className="flex items-center" style={{ marginTop: 40, gap: 16 }}>
        <OptionDropdown
          icon={Pencil}
          iconColor="#F59E0B"
          label="Rewrite Style"
          items={REWRITE_STYLES.map((s) => ({ value: s, label: capitalize(s) }))}
          value={prefs.rewriteStyle}
          onChange={(v) => preferences.setRewriteStyle(v as RewriteStyle)}
          menuWidth={144}
        />
        {dot}
        <OptionDropdown
          icon={Languages}
          iconColor="#60A5FA"
          label="Translate To"
          items={LANGUAGES.map((l) => ({ value: l.code, label: l.label }))}
          value={prefs.targetLanguage}
          onChange={(v) => preferences.setTargetLanguage(v)}
          menuWidth={208}
        />
        {dot}
        <OptionDropdown
          icon={Replace}
          iconColor="#34D399"
          label="Insert As"
          items={[
            { value: "replace", label: "Replace" },
            { value: "append", label: "Append" },
          ]}
          value={prefs.outputMode}
          onChange={(v) => preferences.setOutputMode(v as OutputMode)}
          menuWidth={128}
        />
      </div>
      <div
        className="self-stretch"
        style={{
          margin: "24px 157px 0",
          padding: "12px 16px",
          borderRadius: 12,
          background: "rgba(255,255,255,0.07)",
          border: "1px solid rgba(255,255,255,0.125)",
          boxShadow: "0 4px 30px rgba(167,139,250,0.08)",
          backdropFilter: "blur(30px)",
          WebkitBackdropFilter: "blur(30px)",
        }}
      >
        {/* Focused on open, so typing and a double tap work without a click first. */}
        <textarea
          ref={boxRef}
          autoFocus
          rows={4}
          value={text}
          onChange={(e) => setText(e.target.value)}
          placeholder="Type anything here..."
          aria-label="Try it"
          className="velto-textarea block w-full resize-none border-0 bg-transparent p-0"
          style={{ fontSize: 15, lineHeight: 1.6, color: "rgba(255,255,255,0.8)", fontFamily: "inherit" }}
        />
      </div>
      <div className="flex items-center justify-center" style={{ marginTop: 12, gap: 6 }}>
        <span style={{ fontSize: 12, color: "rgba(255,255,255,0.27)" }}>Type anything and then double-tap</span>
        <kbd style={keyCapStyle}>{PLATFORM_WORDS.keyCap}</kbd>
        <span style={{ fontSize: 12, color: "rgba(255,255,255,0.27)" }}>
          key to rewrite or translate current paragraph
        </span>
      </div>
    </div>
  );
}
