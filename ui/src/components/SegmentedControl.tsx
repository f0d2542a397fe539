import * as ToggleGroup from "@radix-ui/react-toggle-group";
import type { CSSProperties, ComponentType } from "react";

export interface SegmentOption {
  key: string;
  label: string;
  icon?: ComponentType<{ size?: number; color?: string; strokeWidth?: number }>;
}

export interface SegmentTheme {
  track: CSSProperties;
  option: CSSProperties;
  chosen: CSSProperties;
  other: CSSProperties;
  iconSize: number;
  gap: number;
}

/**
 * A row of options, one chosen. Every press reports its option, the chosen one
 * included, because some pages store the value again on a repeated choice.
 */
export function SegmentedControl({
  options,
  value,
  onChange,
  theme,
  label,
}: {
  options: readonly SegmentOption[];
  value: string;
  onChange: (key: string) => void;
  theme: SegmentTheme;
  label: string;
}) {
  return (
    <ToggleGroup.Root type="single" value={value} aria-label={label} className="flex items-center" style={theme.track}>
      {options.map(({ key, label: text, icon: Icon }) => {
        const chosen = key === value;
        const style = { ...theme.option, ...(chosen ? theme.chosen : theme.other), gap: theme.gap };
        return (
          <ToggleGroup.Item
            key={key}
            value={key}
            className="flex items-center cursor-pointer whitespace-nowrap"
            style={style}
            onClick={() => onChange(key)}
          >
            {Icon && <Icon size={theme.iconSize} color={String(style.color)} />}
            {text}
          </ToggleGroup.Item>
        );
      })}
    </ToggleGroup.Root>
  );
}
