import { CornerDownLeft } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Spinner } from "../../components/Spinner";
import { EVENT, type EventName } from "../../generated/names";
import { emit } from "../../native/bridge";
import * as cmd from "../../native/commands";
import { useAppEvent } from "../../native/useAppEvent";
import { capitalize, languageLabel } from "../../shared/constants";

function emitQuietly(event: EventName, payload: unknown = null): void {
  emit(event, payload).catch((error) => console.error(`[OnboardingPreview] Failed to emit ${event}:`, error));
}

/** The small dark card under the wizard's text box that shows a try's result. */
export function OnboardingPreviewCard() {
  const [text, setText] = useState("");
  const accumulated = useRef("");
  const [streaming, setStreaming] = useState(true);
  const [languageText, setLanguageText] = useState("English");
  const [styleText, setStyleText] = useState("Professional");
  const [outputMode, setOutputMode] = useState("replace");
  const textAreaRef = useRef<HTMLDivElement>(null);

  useAppEvent(
    EVENT.translationChunk,
    (chunk) => {
      if (typeof chunk !== "string") return;
      accumulated.current += chunk;
      setText(accumulated.current);
    },
    "global",
  );
  useAppEvent(EVENT.translationComplete, () => setStreaming(false), "global");
  useAppEvent(
    EVENT.onboardingPreviewRequestConfirm,
    () => {
      if (accumulated.current !== "") emitQuietly(EVENT.onboardingPreviewConfirm, accumulated.current);
    },
    "global",
  );

  useEffect(() => {
    let live = true;
    const failed = (what: string) => (e: unknown) => console.error(`Failed to load ${what}:`, e);
    cmd.getTargetLanguage().then((code) => live && setLanguageText(languageLabel(code)), failed("the target language"));
    cmd
      .getRewriteStyle()
      .then(
        (style) => live && setStyleText(typeof style === "string" && style !== "" ? capitalize(style) : "Professional"),
        failed("the rewrite style"),
      );
    cmd
      .getOutputMode()
      .then(
        (mode) => live && typeof mode === "string" && mode !== "" && setOutputMode(mode),
        failed("the output mode"),
      );
    emitQuietly(EVENT.onboardingPreviewReady);
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const area = textAreaRef.current;
    if (streaming && area) area.scrollTop = area.scrollHeight;
  }, [text, streaming]);

  return (
    <div className="velto-page h-screen" style={{ padding: 4, background: "transparent", boxSizing: "border-box" }}>
      <div
        className="flex flex-col"
        style={{
          borderRadius: 12,
          background: "rgba(40,40,42,0.95)",
          border: "1px solid rgba(255,255,255,0.19)",
          boxShadow: "0 8px 24px -4px rgba(0,0,0,0.4), 0 0.5px 1px 0 rgba(255,255,255,0.15)",
          backdropFilter: "blur(50px)",
          WebkitBackdropFilter: "blur(50px)",
          padding: "10px 12px",
          maxHeight: 180,
          gap: 8,
          boxSizing: "border-box",
        }}
      >
        <div ref={textAreaRef} data-testid="text-area" className="min-h-0 flex-1 overflow-y-auto velto-scroll-hidden">
          {streaming && text === "" ? (
            <div className="flex items-center" style={{ gap: 8 }}>
              <Spinner size={14} color="#A78BFA" />
              <span style={{ fontSize: 13, color: "rgba(255,255,255,0.27)" }}>Translating...</span>
            </div>
          ) : (
            <p
              data-testid="result-text"
              style={{
                margin: 0,
                fontSize: 13,
                lineHeight: 1.5,
                color: "rgba(255,255,255,0.8)",
                whiteSpace: "pre-wrap",
                overflowWrap: "anywhere",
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
                    background: "rgba(255,255,255,0.19)",
                  }}
                />
              )}
            </p>
          )}
        </div>
        <div className="flex items-center justify-between shrink-0" style={{ gap: 8 }}>
          <div className="flex items-center" style={{ gap: 4, fontSize: 10 }}>
            <span style={{ color: "rgba(255,255,255,0.33)" }}>{languageText}</span>
            <span style={{ color: "rgba(255,255,255,0.2)" }}>·</span>
            <span style={{ color: "rgba(255,255,255,0.33)" }}>{styleText}</span>
          </div>
          <div className="flex items-center" style={{ gap: 10 }}>
            <button
              type="button"
              className="inline-flex items-center cursor-pointer"
              style={{ gap: 3, background: "none", border: "none", padding: 0 }}
              onClick={() => emitQuietly(EVENT.onboardingPreviewCancel)}
            >
              <span
                style={{
                  fontSize: 10,
                  color: "rgba(255,255,255,0.33)",
                  textDecoration: "underline",
                  textDecorationColor: "rgba(255,255,255,0.15)",
                  textUnderlineOffset: 2,
                }}
              >
                Cancel
              </span>
              <kbd
                style={{
                  fontFamily: "inherit",
                  fontSize: 9,
                  lineHeight: 1,
                  padding: "2px 5px",
                  borderRadius: 3,
                  color: "rgba(255,255,255,0.33)",
                  background: "rgba(255,255,255,0.06)",
                }}
              >
                Esc
              </kbd>
            </button>
            {!streaming && (
              <button
                type="button"
                className="inline-flex items-center cursor-pointer"
                style={{
                  gap: 4,
                  padding: "3px 8px",
                  borderRadius: 4,
                  border: "none",
                  background: "#A78BFA",
                  color: "#FFFFFF",
                  fontSize: 10,
                  fontWeight: 600,
                }}
                onClick={() => emitQuietly(EVENT.onboardingPreviewConfirm, accumulated.current)}
              >
                <CornerDownLeft size={10} />
                {outputMode === "append" ? "Append" : "Replace"}
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
