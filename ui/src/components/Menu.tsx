import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import type { CSSProperties, ReactNode } from "react";

export interface MenuItem {
  value: string;
  label: string;
}

export interface MenuTheme {
  content: CSSProperties;
  item: CSSProperties;
  itemCurrent: CSSProperties;
  itemOther: CSSProperties;
  hoverClass: string;
}

interface MenuProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  trigger: ReactNode;
  triggerStyle?: CSSProperties;
  triggerClassName?: string;
  triggerLabel: string;
  items: readonly MenuItem[];
  value: string;
  /** Return false to keep the menu open after the choice. */
  // eslint-disable-next-line @typescript-eslint/no-invalid-void-type -- a handler that returns nothing closes the menu
  onChoose: (value: string) => boolean | void;
  side: "top" | "bottom";
  align: "start" | "end";
  theme: MenuTheme;
}

/**
 * A dropdown whose open state the page owns, so page-level keys (Escape) and
 * page events can close it. Escape is left to the page; a press outside closes it.
 */
export function Menu(props: MenuProps) {
  const { open, onOpenChange, items, value, theme } = props;
  return (
    <DropdownMenu.Root open={open} onOpenChange={onOpenChange} modal={false}>
      <DropdownMenu.Trigger
        aria-label={props.triggerLabel}
        className={`flex items-center cursor-pointer ${props.triggerClassName ?? ""}`}
        style={props.triggerStyle}
      >
        {props.trigger}
      </DropdownMenu.Trigger>
      <DropdownMenu.Content
        side={props.side}
        align={props.align}
        sideOffset={4}
        collisionPadding={4}
        avoidCollisions={false}
        onEscapeKeyDown={(e) => e.preventDefault()}
        onCloseAutoFocus={(e) => e.preventDefault()}
        className="z-50 overflow-y-auto"
        style={theme.content}
        role="menu"
      >
        {items.map((item) => {
          const current = item.value === value;
          return (
            <DropdownMenu.Item
              key={item.value}
              className={`block w-full text-left cursor-pointer select-none ${current ? "" : theme.hoverClass}`}
              style={{ ...theme.item, ...(current ? theme.itemCurrent : theme.itemOther) }}
              onSelect={(event) => {
                if (props.onChoose(item.value) === false) event.preventDefault();
              }}
            >
              {item.label}
            </DropdownMenu.Item>
          );
        })}
      </DropdownMenu.Content>
    </DropdownMenu.Root>
  );
}
