import {
  Bird,
  Box,
  Calendar,
  CircleCheck,
  CircleDot,
  Code,
  Compass,
  EighthNote,
  FilePen,
  FileText,
  Gamepad2,
  Gem,
  GitBranch,
  Globe,
  Hash,
  Layers,
  Mail,
  MailOpen,
  MessageCircle,
  Notebook,
  PenLine,
  PenTool,
  Send,
  Shield,
  Sparkles,
  SquareKanban,
  StickyNote,
  Ticket,
  Users,
  Video,
  type LucideIcon,
} from "lucide-react";

type SizeClass = "lg" | "md" | "sm" | "xs" | "xxs";

interface Tile {
  name: string;
  icon: LucideIcon;
  iconSize: number;
  color: string;
  size: SizeClass;
  x: number;
  y: number;
  opacity: number;
}

// The application tiles scattered around the central mark.
export const APP_TILES: readonly Tile[] = [
  { name: "Slack", icon: Hash, iconSize: 30, color: "#E8912D", size: "lg", x: 280, y: 305, opacity: 1 },
  { name: "Gmail", icon: Mail, iconSize: 30, color: "#EA4335", size: "lg", x: 544, y: 305, opacity: 1 },
  { name: "Notion", icon: FileText, iconSize: 30, color: "#FFFFFFEE", size: "lg", x: 210, y: 415, opacity: 1 },
  { name: "Discord", icon: Gamepad2, iconSize: 30, color: "#5865F2", size: "lg", x: 614, y: 415, opacity: 1 },
  { name: "VS Code", icon: Code, iconSize: 30, color: "#007ACC", size: "lg", x: 320, y: 495, opacity: 1 },
  { name: "WhatsApp", icon: MessageCircle, iconSize: 30, color: "#25D366", size: "lg", x: 504, y: 495, opacity: 1 },
  { name: "Teams", icon: Users, iconSize: 22, color: "#6264A7", size: "md", x: 162, y: 308, opacity: 0.6 },
  { name: "Linear", icon: CircleDot, iconSize: 22, color: "#5E6AD2", size: "md", x: 680, y: 308, opacity: 0.6 },
  { name: "Chrome", icon: Globe, iconSize: 22, color: "#4285F4", size: "md", x: 120, y: 485, opacity: 0.6 },
  { name: "Figma", icon: PenTool, iconSize: 22, color: "#A259FF", size: "md", x: 720, y: 485, opacity: 0.25 },
  { name: "Telegram", icon: Send, iconSize: 22, color: "#26A5E4", size: "md", x: 418, y: 236, opacity: 0.6 },
  { name: "Notes", icon: StickyNote, iconSize: 22, color: "#FFCC00", size: "md", x: 418, y: 565, opacity: 0.6 },
  { name: "Trello", icon: SquareKanban, iconSize: 18, color: "#0079BF", size: "sm", x: 60, y: 375, opacity: 0.3 },
  { name: "Calendar", icon: Calendar, iconSize: 18, color: "#4285F4", size: "sm", x: 792, y: 375, opacity: 0.3 },
  { name: "Docs", icon: FilePen, iconSize: 18, color: "#4285F4", size: "sm", x: 268, y: 245, opacity: 0.3 },
  { name: "Zoom", icon: Video, iconSize: 18, color: "#2D8CFF", size: "sm", x: 582, y: 245, opacity: 0.3 },
  { name: "Safari", icon: Compass, iconSize: 18, color: "#0070E0", size: "sm", x: 222, y: 555, opacity: 0.3 },
  { name: "Todoist", icon: CircleCheck, iconSize: 18, color: "#E44332", size: "sm", x: 628, y: 565, opacity: 0.3 },
  { name: "Spotify", icon: EighthNote, iconSize: 16, color: "#1DB954", size: "xs", x: -8, y: 270, opacity: 0.15 },
  { name: "Jira", icon: Ticket, iconSize: 16, color: "#0052CC", size: "xs", x: 864, y: 270, opacity: 0.15 },
  { name: "GitHub", icon: GitBranch, iconSize: 16, color: "#FFFFFF44", size: "xs", x: 20, y: 505, opacity: 0.15 },
  { name: "X", icon: Bird, iconSize: 16, color: "#FFFFFF44", size: "xs", x: 838, y: 515, opacity: 0.15 },
  { name: "Outlook", icon: MailOpen, iconSize: 16, color: "#0078D4", size: "xs", x: 148, y: 240, opacity: 0.15 },
  { name: "Evernote", icon: Notebook, iconSize: 16, color: "#00A82D", size: "xs", x: 710, y: 238, opacity: 0.15 },
  { name: "Asana", icon: Layers, iconSize: 16, color: "#F06A6A", size: "xxs", x: 60, y: 225, opacity: 0.12 },
  { name: "Bear", icon: PenLine, iconSize: 16, color: "#D4493F", size: "xxs", x: 800, y: 220, opacity: 0.12 },
  { name: "Signal", icon: Shield, iconSize: 16, color: "#3A76F0", size: "xxs", x: -12, y: 450, opacity: 0.1 },
  { name: "Spark", icon: Sparkles, iconSize: 16, color: "#4B7BEC", size: "xxs", x: 865, y: 430, opacity: 0.1 },
  { name: "Craft", icon: Box, iconSize: 16, color: "#FFFFFF33", size: "xxs", x: 500, y: 220, opacity: 0.08 },
  { name: "Obsidian", icon: Gem, iconSize: 16, color: "#7C3AED", size: "xxs", x: 530, y: 565, opacity: 0.12 },
];

interface TileClass {
  box: number;
  radius: number;
  gap: number;
  labelSize: number | null;
  border: string;
  background: string;
  labelColor: string | null;
}

// A table, one size class a line; Prettier would unfold only its longer rows.
// prettier-ignore
export const TILE_CLASSES: Record<SizeClass, TileClass> = {
  lg: { box: 76, radius: 16, gap: 4, labelSize: 10, border: "#FFFFFF15", background: "#FFFFFF0D", labelColor: "#FFFFFFCC" },
  md: { box: 62, radius: 14, gap: 3, labelSize: 9, border: "#FFFFFF0A", background: "#FFFFFF08", labelColor: "#FFFFFF88" },
  sm: { box: 50, radius: 12, gap: 2, labelSize: 8, border: "#FFFFFF08", background: "#FFFFFF05", labelColor: "#FFFFFF66" },
  xs: { box: 44, radius: 10, gap: 2, labelSize: null, border: "#FFFFFF06", background: "#FFFFFF04", labelColor: null },
  xxs: { box: 44, radius: 10, gap: 2, labelSize: null, border: "#FFFFFF06", background: "#FFFFFF04", labelColor: null },
};

function AppTile({ tile }: { tile: Tile }) {
  const c = TILE_CLASSES[tile.size];
  const Icon = tile.icon;
  return (
    <div
      data-testid="app-tile"
      className="absolute flex flex-col items-center justify-center"
      style={{
        left: tile.x,
        top: tile.y,
        width: c.box,
        height: c.box,
        opacity: tile.opacity,
        borderRadius: c.radius,
        background: c.background,
        border: `1px solid ${c.border}`,
        boxSizing: "border-box",
        gap: c.gap,
      }}
    >
      <Icon size={tile.iconSize} color={tile.color} />
      {c.labelSize !== null && (
        <span
          style={{
            fontFamily: "Inter, system-ui, sans-serif",
            fontWeight: 500,
            fontSize: c.labelSize,
            color: c.labelColor ?? undefined,
            lineHeight: 1.1,
          }}
        >
          {tile.name}
        </span>
      )}
    </div>
  );
}

export function AppsStep() {
  return (
    <div className="absolute inset-0 pointer-events-none" style={{ overflow: "hidden" }}>
      <div
        className="absolute"
        style={{
          left: 145,
          top: 170,
          width: 600,
          height: 500,
          borderRadius: "50%",
          background: "rgba(167,139,250,0.03)",
          filter: "blur(120px)",
        }}
      />
      <div
        className="absolute"
        style={{
          left: 295,
          top: 265,
          width: 300,
          height: 300,
          borderRadius: "50%",
          background: "rgba(167,139,250,0.09)",
          filter: "blur(100px)",
        }}
      />
      <div
        className="absolute flex items-center justify-center"
        style={{
          left: 418,
          top: 72,
          width: 64,
          height: 64,
          borderRadius: 16,
          background: "rgba(167,139,250,0.08)",
          border: "1px solid rgba(167,139,250,0.19)",
          boxSizing: "border-box",
        }}
      >
        <Globe size={28} color="#A78BFA" />
      </div>
      <h1
        className="absolute text-center"
        style={{
          margin: 0,
          left: 250,
          top: 152,
          width: 400,
          fontSize: 24,
          fontWeight: 600,
          color: "#FFFFFF",
          lineHeight: 1.2,
        }}
      >
        Works with every app
      </h1>
      <p
        className="absolute text-center"
        style={{ margin: 0, left: 230, top: 189, width: 440, fontSize: 14, color: "rgba(255,255,255,0.33)" }}
      >
        Velto lives in your system — use it anywhere you type
      </p>
      <div
        className="absolute flex items-center justify-center"
        style={{
          left: 410,
          top: 370,
          width: 80,
          height: 80,
          borderRadius: 20,
          background: "linear-gradient(180deg, #A78BFA 0%, #7C3AED 100%)",
          boxShadow: "0 8px 32px rgba(167,139,250,0.33), 0 0 40px 8px rgba(167,139,250,0.13)",
        }}
      >
        <PenTool size={32} color="#FFFFFF" />
      </div>
      {APP_TILES.map((tile) => (
        <AppTile key={tile.name} tile={tile} />
      ))}
    </div>
  );
}
