import { AppWindow, KeyRound, Plus, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import * as cmd from "../../native/commands";
import type { AppRule, BuiltinAppRule, Instruction } from "../../native/commands";
import { LANGUAGES } from "../../shared/constants";
import { readInstructions } from "./InstructionsSection";
import { Divider, Row, Section, SettingRowLabel } from "./PreferenceSections";

const ACCENT = "#38BDF8";
/** As many as the native side keeps. */
export const MAX_APP_RULES = 100;
const MODES = ["", "translate", "rewrite", "both"] as const;
const MODE_LABELS: Record<AppRule["actionMode"], string> = {
  "": "Mode as in Settings",
  translate: "Translate",
  rewrite: "Rewrite",
  both: "Both",
};
/** The instruction select's values: null and "" cannot both be option values. */
const DEFAULT_INSTRUCTION = "\u0000default";

/** A get_app_rules answer; anything malformed in it is left out. */
export function readAppRules(answer: unknown): AppRule[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((item): AppRule[] => {
    if (!item || typeof item !== "object") return [];
    const { appId, ignore, actionMode, targetLanguage, instruction } = item as Record<string, unknown>;
    if (typeof appId !== "string" || appId === "" || typeof ignore !== "boolean") return [];
    if (typeof actionMode !== "string" || !(MODES as readonly string[]).includes(actionMode)) return [];
    if (typeof targetLanguage !== "string" || !(instruction === null || typeof instruction === "string")) return [];
    return [{ appId, ignore, actionMode: actionMode as AppRule["actionMode"], targetLanguage, instruction }];
  });
}

/** A get_builtin_app_rules answer; anything malformed in it is left out. */
export function readBuiltinRules(answer: unknown): BuiltinAppRule[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((item): BuiltinAppRule[] => {
    if (!item || typeof item !== "object") return [];
    const { key, name, appIds, enabled } = item as Record<string, unknown>;
    if (typeof key !== "string" || typeof name !== "string" || typeof enabled !== "boolean") return [];
    const ids = Array.isArray(appIds) ? appIds.filter((id): id is string => typeof id === "string") : [];
    return [{ key, name, appIds: ids, enabled }];
  });
}

const sameId = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

const fieldStyle = {
  minWidth: 0,
  padding: "5px 8px",
  borderRadius: 8,
  fontSize: 12,
  color: "rgba(255,255,255,0.8)",
  background: "rgba(255,255,255,0.04)",
  border: "1px solid rgba(255,255,255,0.063)",
};

/**
 * Rules per application, by the id its windows carry: the password managers
 * ignored from the start (each can be turned off), and the user's own rules:
 * ignore the double tap there, or start with a mode, language and instruction
 * of its own. The ids of the open windows are offered when adding one. Every
 * change is stored at once; a refusal of the native side is shown under the
 * list and the list stays as stored.
 */
export function AppRulesSection() {
  const [rules, setRules] = useState<AppRule[]>([]);
  const [builtins, setBuiltins] = useState<BuiltinAppRule[]>([]);
  const [openApps, setOpenApps] = useState<string[]>([]);
  const [instructions, setInstructions] = useState<Instruction[]>([]);
  const [newId, setNewId] = useState("");
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    cmd.getAppRules().then(
      (answer) => live && setRules(readAppRules(answer)),
      (e) => console.error("Failed to load the application rules:", e),
    );
    cmd.getBuiltinAppRules().then(
      (answer) => live && setBuiltins(readBuiltinRules(answer)),
      (e) => console.error("Failed to load the built-in rules:", e),
    );
    cmd.getInstructions().then(
      (answer) => live && setInstructions(readInstructions(answer)),
      (e) => console.error("Failed to load the instructions:", e),
    );
    cmd.listOpenApps().then(
      (answer) => live && Array.isArray(answer) && setOpenApps(answer.filter((id) => typeof id === "string")),
      (e) => console.error("Failed to list the open applications:", e),
    );
    return () => {
      live = false;
    };
  }, []);

  async function store(next: AppRule[]): Promise<boolean> {
    try {
      await cmd.setAppRules(next);
    } catch (error) {
      setProblem(error instanceof Error ? error.message : String(error));
      return false;
    }
    setProblem(null);
    setRules(next);
    return true;
  }

  const change = (appId: string, part: Partial<AppRule>) =>
    void store(rules.map((rule) => (rule.appId === appId ? { ...rule, ...part } : rule)));

  async function add() {
    const appId = newId.trim();
    if (appId === "") {
      setProblem("Choose or type an application's id");
      return;
    }
    const rule: AppRule = { appId, ignore: true, actionMode: "", targetLanguage: "", instruction: null };
    if (await store([...rules, rule])) setNewId("");
  }

  function toggleBuiltin(rule: BuiltinAppRule) {
    const enabled = !rule.enabled;
    setBuiltins((all) => all.map((each) => (each.key === rule.key ? { ...each, enabled } : each)));
    cmd.fireAndForget(cmd.setBuiltinAppRule(rule.key, enabled), "Saving a built-in rule");
  }

  const offered = openApps.filter((id) => !rules.some((rule) => sameId(rule.appId, id)));

  return (
    <Section title="Per application">
      {builtins.map((rule, index) => (
        <div key={rule.key}>
          {index > 0 && <Divider />}
          <Row below={<span>{rule.appIds.join(", ")}</span>}>
            <SettingRowLabel icon={KeyRound} label={rule.name} iconColor={ACCENT} />
            <label
              className="inline-flex items-center"
              style={{ gap: 6, fontSize: 12, color: "rgba(255,255,255,0.6)" }}
            >
              <input
                type="checkbox"
                checked={rule.enabled}
                aria-label={`Ignore the double tap in ${rule.name}`}
                onChange={() => toggleBuiltin(rule)}
              />
              Ignored
            </label>
          </Row>
        </div>
      ))}
      {rules.map((rule) => (
        <div key={rule.appId}>
          <Divider />
          <Row>
            <SettingRowLabel icon={AppWindow} label={rule.appId} iconColor={ACCENT} />
            <button
              type="button"
              aria-label={`Delete the rule for ${rule.appId}`}
              className="cursor-pointer shrink-0"
              style={{ background: "none", border: "none", padding: 4 }}
              onClick={() => void store(rules.filter((r) => r.appId !== rule.appId))}
            >
              <Trash2 size={14} color="rgba(255,255,255,0.4)" />
            </button>
          </Row>
          <div className="flex flex-wrap" style={{ gap: 6, padding: "0 16px 12px" }}>
            <select
              aria-label={`What the double tap does in ${rule.appId}`}
              value={rule.ignore ? "ignore" : "defaults"}
              onChange={(event) => change(rule.appId, { ignore: event.target.value === "ignore" })}
              style={fieldStyle}
            >
              <option value="ignore">Ignore the double tap</option>
              <option value="defaults">Start with these</option>
            </select>
            {!rule.ignore && (
              <>
                <select
                  aria-label={`Mode in ${rule.appId}`}
                  value={rule.actionMode}
                  onChange={(event) => change(rule.appId, { actionMode: event.target.value as AppRule["actionMode"] })}
                  style={fieldStyle}
                >
                  {MODES.map((mode) => (
                    <option key={mode} value={mode}>
                      {MODE_LABELS[mode]}
                    </option>
                  ))}
                </select>
                <select
                  aria-label={`Language in ${rule.appId}`}
                  value={rule.targetLanguage}
                  onChange={(event) => change(rule.appId, { targetLanguage: event.target.value })}
                  style={fieldStyle}
                >
                  <option value="">Language as in Settings</option>
                  {LANGUAGES.map((language) => (
                    <option key={language.code} value={language.code}>
                      {language.label}
                    </option>
                  ))}
                </select>
                <select
                  aria-label={`Instruction in ${rule.appId}`}
                  value={rule.instruction ?? DEFAULT_INSTRUCTION}
                  onChange={(event) =>
                    change(rule.appId, {
                      instruction: event.target.value === DEFAULT_INSTRUCTION ? null : event.target.value,
                    })
                  }
                  style={fieldStyle}
                >
                  <option value={DEFAULT_INSTRUCTION}>Instruction as in Settings</option>
                  <option value="">No instruction</option>
                  {instructions.map((i) => (
                    <option key={i.name} value={i.name}>
                      {i.name}
                    </option>
                  ))}
                </select>
              </>
            )}
          </div>
        </div>
      ))}
      {rules.length < MAX_APP_RULES && (
        <>
          <Divider />
          <Row below={<span>The id of its windows: WM_CLASS on X11, app_id on Wayland.</span>}>
            <input
              placeholder="Application id"
              aria-label="Application id"
              list="velto-open-apps"
              value={newId}
              maxLength={200}
              onChange={(event) => setNewId(event.target.value)}
              style={{ ...fieldStyle, flex: 1 }}
            />
            <datalist id="velto-open-apps">
              {offered.map((id) => (
                <option key={id} value={id} />
              ))}
            </datalist>
            <button
              type="button"
              aria-label="Add application rule"
              className="cursor-pointer shrink-0 inline-flex items-center"
              style={{ ...fieldStyle, gap: 4, color: ACCENT }}
              onClick={() => void add()}
            >
              <Plus size={12} /> Add
            </button>
          </Row>
          {offered.length > 0 && (
            <div className="flex flex-wrap" style={{ gap: 6, padding: "0 16px 12px" }}>
              {offered.map((id) => (
                <button
                  key={id}
                  type="button"
                  className="cursor-pointer"
                  style={{ ...fieldStyle, fontSize: 11 }}
                  onClick={() => setNewId(id)}
                >
                  {id}
                </button>
              ))}
            </div>
          )}
        </>
      )}
      {problem !== null && (
        <p role="alert" style={{ margin: 0, padding: "0 16px 12px", fontSize: 11, color: "rgba(239,68,68,0.8)" }}>
          {problem}
        </p>
      )}
    </Section>
  );
}
