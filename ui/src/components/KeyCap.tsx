import type { CSSProperties, ReactNode } from "react";

export function KeyCap({ children, style }: { children: ReactNode; style: CSSProperties }) {
  return (
    <kbd className="inline-flex items-center" style={{ fontFamily: "inherit", lineHeight: 1, ...style }}>
      {children}
    </kbd>
  );
}
