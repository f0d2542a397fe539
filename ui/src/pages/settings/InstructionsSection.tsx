import { ListChecks, Plus, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import * as cmd from "../../native/commands";
import type { Instruction } from "../../native/commands";
import { Divider, Row, Section, SettingRowLabel } from "./PreferenceSections";

const ACCENT = "#A78BFA";
/** As many as the native side keeps. */
export const MAX_INSTRUCTIONS = 20;

/** A get_instructions answer; anything malformed in it is left out. */
export function readInstructions(answer: unknown): Instruction[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((item): Instruction[] => {
    if (!item || typeof item !== "object") return [];
    const { name, text } = item as Record<string, unknown>;
    return typeof name === "string" && typeof text === "string" && name !== "" ? [{ name, text }] : [];
  });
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

/**
 * The user's named instructions: the default one a transformation starts with
 * (Tab on the panel moves to the next), the list with its texts, adding and
 * deleting. Every change is stored at once; a refusal of the native side is
 * shown under the list and the list stays as stored.
 */
export function InstructionsSection() {
  const [instructions, setInstructions] = useState<Instruction[]>([]);
  const [chosen, setChosen] = useState("");
  const [newName, setNewName] = useState("");
  const [newText, setNewText] = useState("");
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    cmd.getInstructions().then(
      (answer) => live && setInstructions(readInstructions(answer)),
      (e) => console.error("Failed to load the instructions:", e),
    );
    cmd.getDefaultInstruction().then(
      (answer) => live && typeof answer === "string" && setChosen(answer),
      (e) => console.error("Failed to load the default instruction:", e),
    );
    return () => {
      live = false;
    };
  }, []);

  async function store(next: Instruction[]): Promise<boolean> {
    try {
      await cmd.setInstructions(next);
    } catch (error) {
      setProblem(error instanceof Error ? error.message : String(error));
      return false;
    }
    setProblem(null);
    setInstructions(next);
    // The native side leaves none the default when the list lost it.
    if (!next.some((i) => i.name === chosen)) setChosen("");
    return true;
  }

  async function add() {
    const name = newName.trim();
    const text = newText.trim();
    if (name === "" || text === "") {
      setProblem("An instruction needs a name and a text");
      return;
    }
    if (await store([...instructions, { name, text }])) {
      setNewName("");
      setNewText("");
    }
  }

  function choose(name: string) {
    setChosen(name);
    cmd.fireAndForget(cmd.setDefaultInstruction(name), "Saving the default instruction");
  }

  return (
    <Section title="Instructions">
      <Row below={<span>Tab on the panel moves to the next instruction and asks again.</span>}>
        <SettingRowLabel icon={ListChecks} label="Start with" iconColor={ACCENT} />
        <select
          aria-label="Start with"
          value={chosen}
          onChange={(event) => choose(event.target.value)}
          style={{ ...fieldStyle, flex: "0 0 auto", maxWidth: 200 }}
        >
          <option value="">No instruction</option>
          {instructions.map((i) => (
            <option key={i.name} value={i.name}>
              {i.name}
            </option>
          ))}
        </select>
      </Row>
      {instructions.map((instruction) => (
        <div key={instruction.name}>
          <Divider />
          <Row>
            <div className="flex flex-col" style={{ minWidth: 0, gap: 2 }}>
              <span style={{ fontSize: 13, color: "rgba(255,255,255,0.8)" }}>{instruction.name}</span>
              <span style={{ fontSize: 11, color: "rgba(255,255,255,0.45)", overflowWrap: "anywhere" }}>
                {instruction.text}
              </span>
            </div>
            <button
              type="button"
              aria-label={`Delete ${instruction.name}`}
              className="cursor-pointer shrink-0"
              style={{ background: "none", border: "none", padding: 4 }}
              onClick={() => void store(instructions.filter((i) => i.name !== instruction.name))}
            >
              <Trash2 size={14} color="rgba(255,255,255,0.4)" />
            </button>
          </Row>
        </div>
      ))}
      {instructions.length < MAX_INSTRUCTIONS && (
        <>
          <Divider />
          <Row>
            <input
              placeholder="Name"
              value={newName}
              maxLength={60}
              onChange={(event) => setNewName(event.target.value)}
              style={{ ...fieldStyle, flex: "0 0 120px" }}
            />
            <input
              placeholder="What to do, in your words"
              value={newText}
              maxLength={1000}
              onChange={(event) => setNewText(event.target.value)}
              style={fieldStyle}
            />
            <button
              type="button"
              aria-label="Add instruction"
              className="cursor-pointer shrink-0 inline-flex items-center"
              style={{ ...fieldStyle, flex: "0 0 auto", gap: 4, color: ACCENT }}
              onClick={() => void add()}
            >
              <Plus size={12} /> Add
            </button>
          </Row>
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
