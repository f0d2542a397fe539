import { ChevronDown, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { Menu, type MenuItem } from "../../components/Menu";

/** A labelled dark dropdown of the wizard. */
export function OptionDropdown({
  icon: Icon,
  iconColor,
  label,
  items,
  value,
  onChange,
  menuWidth,
}: {
  icon: LucideIcon;
  iconColor: string;
  label: string;
  items: readonly MenuItem[];
  value: string;
  onChange: (value: string) => void;
  menuWidth: number;
}) {
  const [open, setOpen] = useState(false);
  const current = items.find((i) => i.value === value)?.label ?? items[0]?.label ?? "";
  return (
    <div className="flex items-center" style={{ gap: 6 }}>
      <Icon size={14} color={iconColor} />
      <span style={{ fontSize: 12, fontWeight: 500, color: "rgba(255,255,255,0.53)" }}>{label}</span>
      <Menu
        open={open}
        onOpenChange={setOpen}
        triggerLabel={label}
        triggerStyle={{
          gap: 4,
          padding: "4px 8px",
          borderRadius: 6,
          border: "none",
          background: "rgba(255,255,255,0.063)",
        }}
        trigger={
          <>
            <span style={{ fontSize: 11, color: "rgba(255,255,255,0.67)" }}>{current}</span>
            <ChevronDown size={10} color="rgba(255,255,255,0.33)" />
          </>
        }
        items={items}
        value={value}
        onChoose={(v) => {
          onChange(v);
          setOpen(false);
        }}
        side="bottom"
        align="start"
        theme={{
          content: {
            width: menuWidth,
            maxHeight: 256,
            borderRadius: 8,
            background: "#2C2C2E",
            border: "1px solid rgba(255,255,255,0.1)",
            boxShadow: "0 10px 30px rgba(0,0,0,0.4)",
          },
          item: { padding: "6px 12px", fontSize: 11, lineHeight: 1.3 },
          itemCurrent: { color: "#A78BFA", background: "rgba(167,139,250,0.1)" },
          itemOther: { color: "rgba(255,255,255,0.6)" },
          hoverClass: "data-[highlighted]:bg-[rgba(255,255,255,0.05)]",
        }}
      />
    </div>
  );
}
