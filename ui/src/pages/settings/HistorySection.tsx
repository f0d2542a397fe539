import { Check, Copy, History, Search, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { EVENT } from "../../generated/names";
import * as cmd from "../../native/commands";
import type { HistoryEntry } from "../../native/commands";
import { useAppEvent } from "../../native/useAppEvent";
import { Divider, Row, Section, SettingRowLabel, Toggle } from "./PreferenceSections";

const ACCENT = "#A78BFA";

/** A list_history answer; a malformed entry is left out. */
export function readHistory(answer: unknown): { entries: HistoryEntry[]; problem: string | null } {
  if (!answer || typeof answer !== "object") return { entries: [], problem: null };
  const { entries, problem } = answer as Record<string, unknown>;
  const list = Array.isArray(entries) ? entries : [];
  return {
    entries: list.flatMap((item): HistoryEntry[] => {
      if (!item || typeof item !== "object") return [];
      const { id, time, app, original, answer: text, mode } = item as Record<string, unknown>;
      return typeof id === "number" &&
        typeof time === "number" &&
        typeof app === "string" &&
        typeof original === "string" &&
        typeof text === "string" &&
        typeof mode === "string"
        ? [{ id, time, app, original, answer: text, mode }]
        : [];
    }),
    problem: typeof problem === "string" ? problem : null,
  };
}

const MODE_WORDS: Record<string, string> = {
  translate: "Translated",
  rewrite: "Rewritten",
  both: "Translated and rewritten",
};

/** "Translated in gedit", or the mode alone where the application is unknown. */
export function entryContext(entry: HistoryEntry): string {
  const mode = MODE_WORDS[entry.mode] ?? entry.mode;
  return entry.app ? `${mode} in ${entry.app}` : mode;
}

const fieldStyle = {
  flex: 1,
  minWidth: 0,
  padding: "6px 10px",
  borderRadius: 8,
  fontSize: 12,
  color: "rgba(255,255,255,0.8)",
  background: "rgba(255,255,255,0.04)",
  border: "1px solid rgba(255,255,255,0.063)",
};
const iconButton = { background: "none", border: "none", padding: 4 } as const;
const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

/**
 * The history of accepted answers: the switch that keeps them (off unless
 * the user turns it on; off keeps what is there), clearing all of it, and
 * the list, newest first, searched by the native side as the user types,
 * each entry's answer copied to the clipboard or the entry deleted. The list
 * follows "history-changed", so an answer accepted while Settings is open
 * shows at once.
 */
export function HistorySection() {
  const [enabled, setEnabled] = useState(false);
  const [query, setQuery] = useState("");
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [fileProblem, setFileProblem] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [copied, setCopied] = useState<number | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  // Only the answer to the latest question is shown: typing fast sends several.
  const asked = useRef(0);
  const queryRef = useRef(query);
  queryRef.current = query;

  const load = useCallback((wanted: string) => {
    const question = ++asked.current;
    cmd.listHistory(wanted).then(
      (answer) => {
        if (question !== asked.current) return;
        const read = readHistory(answer);
        setEntries(read.entries);
        setFileProblem(read.problem);
        setLoaded(true);
      },
      (e) => console.error("Failed to load the history:", e),
    );
  }, []);

  useEffect(() => {
    let live = true;
    const questions = asked;
    cmd.getHistoryEnabled().then(
      (on) => live && typeof on === "boolean" && setEnabled(on),
      (e) => console.error("Failed to read whether the history is kept:", e),
    );
    return () => {
      live = false;
      questions.current++; // answers after the section went are dropped
    };
  }, []);
  useEffect(() => {
    load(query);
  }, [load, query]);
  useAppEvent(EVENT.historyChanged, () => load(queryRef.current), "global");

  useEffect(() => {
    if (copied === null) return;
    const timer = setTimeout(() => setCopied(null), 1500);
    return () => clearTimeout(timer);
  }, [copied]);

  function report(error: unknown) {
    setProblem(error instanceof Error ? error.message : String(error));
  }

  function toggle(on: boolean) {
    setEnabled(on);
    cmd.setHistoryEnabled(on).then(
      () => setProblem(null),
      (e) => {
        setEnabled(!on);
        report(e);
      },
    );
  }

  async function copy(entry: HistoryEntry) {
    try {
      await cmd.copyHistoryAnswer(entry.id);
    } catch (e) {
      report(e);
      return;
    }
    setProblem(null);
    setCopied(entry.id);
  }

  async function remove(entry: HistoryEntry) {
    try {
      await cmd.deleteHistoryEntry(entry.id);
    } catch (e) {
      report(e);
      return;
    }
    setProblem(null);
    setEntries((all) => all.filter((each) => each.id !== entry.id));
  }

  async function clear() {
    setConfirmClear(false);
    try {
      await cmd.clearHistory();
    } catch (e) {
      report(e);
      return;
    }
    setProblem(null);
    setEntries([]);
    setFileProblem(null);
  }

  const searching = query.trim() !== "";
  const empty = searching
    ? `Nothing in the history matches “${query.trim()}”`
    : enabled
      ? "No answers yet. The ones you accept with Return show here."
      : "History is off. Turn it on to keep the answers you accept.";

  return (
    <Section title="History">
      <Row
        below={
          <span>
            The last 200 answers you accept stay on this computer, readable by you alone. Nothing of them is sent
            anywhere.
          </span>
        }
      >
        <SettingRowLabel icon={History} label="Keep history" iconColor={ACCENT} />
        <Toggle label="Keep history" checked={enabled} onChange={toggle} />
      </Row>
      <Divider />
      <Row>
        {confirmClear ? (
          <>
            <span style={{ fontSize: 12, color: "rgba(255,255,255,0.7)" }}>Delete every entry of the history?</span>
            <div className="flex shrink-0" style={{ gap: 8 }}>
              <button
                type="button"
                className="cursor-pointer"
                style={{ ...fieldStyle, flex: "0 0 auto", color: "#EF4444" }}
                onClick={() => void clear()}
              >
                Clear all
              </button>
              <button
                type="button"
                className="cursor-pointer"
                style={{ ...fieldStyle, flex: "0 0 auto" }}
                onClick={() => setConfirmClear(false)}
              >
                Keep
              </button>
            </div>
          </>
        ) : (
          <>
            <SettingRowLabel icon={Trash2} label="Clear history" />
            <button
              type="button"
              disabled={loaded && !searching && entries.length === 0}
              className="cursor-pointer shrink-0 disabled:cursor-default disabled:opacity-40"
              style={{ ...fieldStyle, flex: "0 0 auto" }}
              onClick={() => setConfirmClear(true)}
            >
              Clear history
            </button>
          </>
        )}
      </Row>
      <Divider />
      <Row>
        <Search size={14} color="rgba(255,255,255,0.33)" className="shrink-0" />
        <input
          type="search"
          aria-label="Search the history"
          placeholder="Search the original or the answer"
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          style={fieldStyle}
        />
      </Row>
      {fileProblem !== null && (
        <p role="status" style={{ margin: 0, padding: "0 16px 12px", fontSize: 11, color: "#FBBF24" }}>
          {fileProblem}
        </p>
      )}
      {loaded && entries.length === 0 && (
        <>
          <Divider />
          <p style={{ margin: 0, padding: "16px", fontSize: 12, color: "rgba(255,255,255,0.45)", textAlign: "center" }}>
            {empty}
          </p>
        </>
      )}
      <ul aria-label="History entries" style={{ listStyle: "none", margin: 0, padding: 0 }}>
        {entries.map((entry) => (
          <li key={entry.id} aria-label={entry.original}>
            <Divider />
            <Row>
              <div className="flex flex-col" style={{ minWidth: 0, gap: 3 }}>
                <span style={{ fontSize: 12, color: "rgba(255,255,255,0.5)", overflowWrap: "anywhere" }}>
                  {entry.original}
                </span>
                <span style={{ fontSize: 13, color: "rgba(255,255,255,0.87)", overflowWrap: "anywhere" }}>
                  {entry.answer}
                </span>
                <span style={{ fontSize: 11, color: "rgba(255,255,255,0.35)" }}>
                  {entryContext(entry)} ·{" "}
                  <time dateTime={new Date(entry.time).toISOString()}>{dateFormat.format(entry.time)}</time>
                </span>
              </div>
              <div className="flex shrink-0" style={{ gap: 2 }}>
                <button
                  type="button"
                  aria-label={copied === entry.id ? "Answer copied" : "Copy the answer"}
                  title="Copy the answer"
                  className="cursor-pointer"
                  style={iconButton}
                  onClick={() => void copy(entry)}
                >
                  {copied === entry.id ? (
                    <Check size={14} color={ACCENT} />
                  ) : (
                    <Copy size={14} color="rgba(255,255,255,0.4)" />
                  )}
                </button>
                <button
                  type="button"
                  aria-label="Delete the entry"
                  title="Delete the entry"
                  className="cursor-pointer"
                  style={iconButton}
                  onClick={() => void remove(entry)}
                >
                  <Trash2 size={14} color="rgba(255,255,255,0.4)" />
                </button>
              </div>
            </Row>
          </li>
        ))}
      </ul>
      {problem !== null && (
        <p role="alert" style={{ margin: 0, padding: "0 16px 12px", fontSize: 11, color: "rgba(239,68,68,0.8)" }}>
          {problem}
        </p>
      )}
    </Section>
  );
}
