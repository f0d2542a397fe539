import { Sparkles, Star } from "lucide-react";

const VIOLET = "#A78BFA";
const GREEN = "#34D399";
const AMBER = "#F59E0B";

type Decoration =
  | { kind: "sparkle" | "star"; x: number; y: number; size: number; color: string; opacity: number; rotate: number }
  | { kind: "dot"; x: number; y: number; size: number; color: string; opacity: number }
  | {
      kind: "dash";
      x: number;
      y: number;
      width: number;
      height: number;
      color: string;
      opacity: number;
      rotate: number;
    };

const DECORATIONS: readonly Decoration[] = [
  { kind: "sparkle", x: 150, y: 130, size: 18, color: VIOLET, opacity: 0.3, rotate: -12 },
  { kind: "star", x: 720, y: 150, size: 14, color: AMBER, opacity: 0.25, rotate: 15 },
  { kind: "sparkle", x: 760, y: 420, size: 20, color: GREEN, opacity: 0.2, rotate: 10 },
  { kind: "star", x: 120, y: 440, size: 12, color: GREEN, opacity: 0.3, rotate: -8 },
  { kind: "sparkle", x: 250, y: 520, size: 11, color: AMBER, opacity: 0.22, rotate: 20 },
  { kind: "star", x: 640, y: 530, size: 9, color: VIOLET, opacity: 0.35, rotate: -20 },
  { kind: "dot", x: 210, y: 210, size: 6, color: GREEN, opacity: 0.25 },
  { kind: "dot", x: 690, y: 260, size: 4, color: VIOLET, opacity: 0.3 },
  { kind: "dot", x: 90, y: 300, size: 5, color: AMBER, opacity: 0.2 },
  { kind: "dot", x: 810, y: 330, size: 7, color: GREEN, opacity: 0.12 },
  { kind: "dot", x: 560, y: 100, size: 3, color: AMBER, opacity: 0.35 },
  { kind: "dash", x: 330, y: 110, width: 14, height: 2, color: VIOLET, opacity: 0.2, rotate: -30 },
  { kind: "dash", x: 700, y: 500, width: 12, height: 3, color: AMBER, opacity: 0.15, rotate: 25 },
  { kind: "dash", x: 180, y: 360, width: 10, height: 2, color: GREEN, opacity: 0.18, rotate: 60 },
  { kind: "dash", x: 740, y: 220, width: 12, height: 2, color: VIOLET, opacity: 0.08, rotate: -45 },
];

const EXTRA_DOTS: readonly Decoration[] = [
  { kind: "dot", x: 330, y: 470, size: 4, color: GREEN, opacity: 0.3 },
  { kind: "dot", x: 590, y: 170, size: 5, color: VIOLET, opacity: 0.2 },
];

/** Small sparkles, stars, dots and dashes at fixed places around the content. */
export function Decorations({ extraDots = false }: { extraDots?: boolean }) {
  const items = extraDots ? [...DECORATIONS, ...EXTRA_DOTS] : DECORATIONS;
  return (
    <div className="absolute inset-0 pointer-events-none" aria-hidden>
      {items.map((d, i) => {
        if (d.kind === "dot")
          return (
            <span
              key={i}
              className="absolute"
              style={{
                left: d.x,
                top: d.y,
                width: d.size,
                height: d.size,
                borderRadius: "50%",
                background: d.color,
                opacity: d.opacity,
              }}
            />
          );
        if (d.kind === "dash")
          return (
            <span
              key={i}
              className="absolute"
              style={{
                left: d.x,
                top: d.y,
                width: d.width,
                height: d.height,
                borderRadius: 2,
                background: d.color,
                opacity: d.opacity,
                transform: `rotate(${d.rotate}deg)`,
              }}
            />
          );
        const Icon = d.kind === "sparkle" ? Sparkles : Star;
        return (
          <Icon
            key={i}
            className="absolute"
            size={d.size}
            color={d.color}
            style={{ left: d.x, top: d.y, opacity: d.opacity, transform: `rotate(${d.rotate}deg)` }}
          />
        );
      })}
    </div>
  );
}
