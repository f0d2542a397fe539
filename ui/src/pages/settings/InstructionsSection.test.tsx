import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { PREFERENCE_HANDLERS, callsOf, flush, resetFakeNative } from "../../test/fakeNative";
import { InstructionsSection, readInstructions } from "./InstructionsSection";

async function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  resetFakeNative({
    ...PREFERENCE_HANDLERS,
    get_instructions: () => [
      { name: "More formal", text: "Make it more formal." },
      { name: "Shorter", text: "Make it shorter." },
    ],
    get_default_instruction: () => "Shorter",
    ...handlers,
  });
  render(<InstructionsSection />);
  await flush();
}

const click = async (name: string) => {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });
  await flush();
};

describe("InstructionsSection", () => {
  it("shows the stored list and the default one, and stores another default", async () => {
    await mount();
    expect(screen.getByText("Make it more formal.")).toBeTruthy();
    const select = screen.getByLabelText<HTMLSelectElement>("Start with");
    expect(select.value).toBe("Shorter");
    await act(async () => {
      fireEvent.change(select, { target: { value: "" } });
    });
    expect(callsOf("set_default_instruction")).toEqual([{ name: "" }]);
  });

  it("adds an instruction of the user's own words and deletes one, storing the whole list each time", async () => {
    await mount();
    fireEvent.change(screen.getByPlaceholderText("Name"), { target: { value: " Pirate " } });
    fireEvent.change(screen.getByPlaceholderText("What to do, in your words"), { target: { value: "Talk like one." } });
    await click("Add instruction");
    expect(callsOf("set_instructions").at(-1)).toEqual({
      instructions: [
        { name: "More formal", text: "Make it more formal." },
        { name: "Shorter", text: "Make it shorter." },
        { name: "Pirate", text: "Talk like one." },
      ],
    });
    expect(screen.getByText("Talk like one.")).toBeTruthy();
    expect(screen.getByPlaceholderText<HTMLInputElement>("Name").value).toBe("");
    // Deleting the default one leaves none the default, as the native side does.
    await click("Delete Shorter");
    expect(callsOf("set_instructions").at(-1)).toEqual({
      instructions: [
        { name: "More formal", text: "Make it more formal." },
        { name: "Pirate", text: "Talk like one." },
      ],
    });
    expect(screen.queryByText("Make it shorter.")).toBeNull();
    expect(screen.getByLabelText<HTMLSelectElement>("Start with").value).toBe("");
  });

  it("shows a refusal and keeps the list as stored; an empty entry is not sent", async () => {
    await mount({
      set_instructions: () => {
        throw new Error('Two instructions are named "Shorter"');
      },
    });
    await click("Add instruction");
    expect(screen.getByRole("alert").textContent).toBe("An instruction needs a name and a text");
    expect(callsOf("set_instructions")).toEqual([]);
    fireEvent.change(screen.getByPlaceholderText("Name"), { target: { value: "Shorter" } });
    fireEvent.change(screen.getByPlaceholderText("What to do, in your words"), { target: { value: "x" } });
    await click("Add instruction");
    expect(screen.getByRole("alert").textContent).toBe('Two instructions are named "Shorter"');
    expect(screen.getAllByText(/^Shorter$/).length).toBe(2); // the row and its option, not a second row
    expect(screen.getByPlaceholderText<HTMLInputElement>("Name").value).toBe("Shorter");
  });

  it("reads only well-formed instructions", () => {
    expect(readInstructions([{ name: "A", text: "a" }, { name: 1, text: "b" }, null, { name: "", text: "c" }])).toEqual(
      [{ name: "A", text: "a" }],
    );
    expect(readInstructions({ name: "A" })).toEqual([]);
  });
});
