import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../../native/commands";
import { callsOf, dispatch, flush, resetFakeNative, type Handlers } from "../../test/fakeNative";
import { HistorySection, entryContext, readHistory } from "./HistorySection";

const MORNING: HistoryEntry = {
  id: 2,
  time: Date.UTC(2026, 11, 24, 9, 30),
  app: "gedit",
  original: "Buenos días",
  answer: "Good morning",
  mode: "translate",
};
const NIGHT: HistoryEntry = {
  id: 1,
  time: Date.UTC(2026, 11, 23, 22, 0),
  app: "",
  original: "buenas noches",
  answer: "Good night",
  mode: "both",
};

/** A native side holding `stored`, searched as the core searches (case aside, original and answer). */
async function mount(stored: HistoryEntry[], handlers: Handlers = {}, enabled = true) {
  let entries = [...stored];
  resetFakeNative({
    get_history_enabled: () => enabled,
    set_history_enabled: () => null,
    list_history: ({ query }) => {
      const wanted = typeof query === "string" ? query.trim().toLowerCase() : "";
      return {
        entries: entries.filter((e) => (e.original + "\n" + e.answer).toLowerCase().includes(wanted)),
        problem: null,
      };
    },
    copy_history_answer: () => null,
    delete_history_entry: ({ id }) => {
      entries = entries.filter((e) => e.id !== id);
      return null;
    },
    clear_history: () => {
      entries = [];
      return null;
    },
    ...handlers,
  });
  render(<HistorySection />);
  await flush();
  return { add: (entry: HistoryEntry) => (entries = [entry, ...entries]) };
}

const shown = () =>
  within(screen.getByRole("list", { name: "History entries" }))
    .queryAllByRole("listitem")
    .map((item) => item.getAttribute("aria-label"));
const click = async (element: HTMLElement) => {
  await act(async () => {
    fireEvent.click(element);
  });
  await flush();
};
const search = async (text: string) => {
  await act(async () => {
    fireEvent.change(screen.getByLabelText("Search the history"), { target: { value: text } });
  });
  await flush();
};

describe("HistorySection", () => {
  it("lists the entries newest first with their answer, application, mode and time", async () => {
    await mount([MORNING, NIGHT]);
    expect(shown()).toEqual(["Buenos días", "buenas noches"]);
    const morning = screen.getByRole("listitem", { name: "Buenos días" });
    expect(within(morning).getByText("Good morning")).toBeTruthy();
    expect(morning.textContent).toContain("Translated in gedit");
    expect(morning.querySelector("time")?.getAttribute("dateTime")).toBe("2026-12-24T09:30:00.000Z");
    expect(screen.getByRole("listitem", { name: "buenas noches" }).textContent).toContain("Translated and rewritten");
  });

  it("searches through the native side as the user types, and says when nothing matches", async () => {
    await mount([MORNING, NIGHT]);
    await search("NIGHT");
    expect(callsOf("list_history").at(-1)).toEqual({ query: "NIGHT" });
    expect(shown()).toEqual(["buenas noches"]);
    await search("tardes");
    expect(shown()).toEqual([]);
    expect(screen.getByText("Nothing in the history matches “tardes”")).toBeTruthy();
  });

  it("shows only the answer to the latest search when an earlier one answers late", async () => {
    const answers: Record<string, (value: unknown) => void> = {};
    await mount([], {
      list_history: ({ query }) =>
        new Promise((resolve) => (answers[typeof query === "string" ? query : "?"] = resolve)),
    });
    answers[""]?.({ entries: [], problem: null });
    await search("b");
    await search("bu");
    answers.bu?.({ entries: [MORNING], problem: null });
    await flush();
    answers.b?.({ entries: [MORNING, NIGHT], problem: null });
    await flush();
    expect(shown()).toEqual(["Buenos días"]);
  });

  it("copies one entry's answer and deletes another", async () => {
    await mount([MORNING, NIGHT]);
    const morning = screen.getByRole("listitem", { name: "Buenos días" });
    await click(within(morning).getByRole("button", { name: "Copy the answer" }));
    expect(callsOf("copy_history_answer")).toEqual([{ id: 2 }]);
    expect(within(morning).getByRole("button", { name: "Answer copied" })).toBeTruthy();
    await click(
      within(screen.getByRole("listitem", { name: "buenas noches" })).getByRole("button", { name: "Delete the entry" }),
    );
    expect(callsOf("delete_history_entry")).toEqual([{ id: 1 }]);
    expect(shown()).toEqual(["Buenos días"]);
  });

  it("shows a refusal of the native side and keeps the entry", async () => {
    await mount([MORNING], {
      delete_history_entry: () => {
        throw new Error("Failed to write the history file: Read-only file system");
      },
    });
    await click(screen.getByRole("button", { name: "Delete the entry" }));
    expect(screen.getByRole("alert").textContent).toBe("Failed to write the history file: Read-only file system");
    expect(shown()).toEqual(["Buenos días"]);
  });

  it("clears everything only once the user confirms, then shows the empty state", async () => {
    await mount([MORNING, NIGHT]);
    await click(screen.getByRole("button", { name: "Clear history" }));
    await click(screen.getByRole("button", { name: "Keep" }));
    expect(callsOf("clear_history")).toEqual([]);
    expect(shown()).toHaveLength(2);
    await click(screen.getByRole("button", { name: "Clear history" }));
    await click(screen.getByRole("button", { name: "Clear all" }));
    expect(callsOf("clear_history")).toEqual([{}]);
    expect(shown()).toEqual([]);
    expect(screen.getByText("No answers yet. The ones you accept with Return show here.")).toBeTruthy();
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Clear history" }).disabled).toBe(true);
  });

  it("is off until turned on, says so while empty, and turning it off keeps the entries", async () => {
    await mount([], {}, false);
    const toggle = screen.getByRole("switch", { name: "Keep history" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(screen.getByText("History is off. Turn it on to keep the answers you accept.")).toBeTruthy();
    await click(toggle);
    expect(callsOf("set_history_enabled")).toEqual([{ enabled: true }]);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    await click(toggle);
    expect(callsOf("set_history_enabled").at(-1)).toEqual({ enabled: false });
    expect(callsOf("clear_history")).toEqual([]);
  });

  it("puts the switch back when the native side refuses it", async () => {
    await mount([], {
      set_history_enabled: () => {
        throw new Error("Failed to write settings file: No space left on device");
      },
    });
    const toggle = screen.getByRole("switch", { name: "Keep history" });
    await click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("alert").textContent).toContain("No space left on device");
  });

  it("follows history-changed with the search in place, and says when the file was set aside", async () => {
    const { add } = await mount([NIGHT]);
    await search("good");
    add(MORNING);
    await dispatch("history-changed");
    await flush();
    expect(callsOf("list_history").at(-1)).toEqual({ query: "good" });
    expect(shown()).toEqual(["Buenos días", "buenas noches"]);

    resetFakeNative({
      get_history_enabled: () => true,
      list_history: () => ({ entries: [], problem: "The history file is damaged: the history starts empty" }),
    });
    await dispatch("history-changed");
    await flush();
    expect(screen.getByRole("status").textContent).toBe("The history file is damaged: the history starts empty");
  });
});

describe("readHistory and entryContext", () => {
  it("keep well-formed entries only and name the mode and application", () => {
    expect(readHistory(null)).toEqual({ entries: [], problem: null });
    expect(readHistory({ entries: [MORNING, { ...NIGHT, id: "1" }, null, { ...NIGHT, mode: 3 }], problem: 7 })).toEqual(
      { entries: [MORNING], problem: null },
    );
    expect(entryContext(MORNING)).toBe("Translated in gedit");
    expect(entryContext({ ...NIGHT, mode: "rewrite" })).toBe("Rewritten");
    expect(entryContext({ ...NIGHT, mode: "future" })).toBe("future");
  });
});
