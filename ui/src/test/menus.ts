import { act, fireEvent, screen } from "@testing-library/react";

/** Opens a dropdown by its trigger's accessible name, as a mouse press would. */
export async function openMenu(name: string): Promise<void> {
  const trigger = screen.getByRole("button", { name });
  await act(async () => {
    fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false, pointerType: "mouse" });
  });
}

export async function chooseItem(label: string): Promise<void> {
  const item = screen.getByRole("menuitem", { name: label });
  await act(async () => {
    fireEvent.click(item);
  });
}

export const openMenus = () => screen.queryAllByRole("menu").length;
