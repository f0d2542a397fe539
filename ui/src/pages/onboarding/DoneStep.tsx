import { Monitor, PartyPopper, Sparkles } from "lucide-react";
import { Decorations } from "./Decorations";
import { GreenCircle } from "./PermissionStep";
import { triggerInstead, useDesktopSession } from "../../shared/desktopSession";
import { PLATFORM_WORDS } from "../../shared/platform";

export function DoneStep() {
  // On Wayland the double tap may reach X11 applications only, or nothing: name what starts Velto there instead.
  const instead = triggerInstead(useDesktopSession());
  return (
    <div className="absolute inset-0">
      <div
        className="absolute"
        style={{
          left: "10%",
          top: 0,
          width: "80%",
          height: "80%",
          background: "radial-gradient(circle at 50% 35%, rgba(52,211,153,0.08) 0%, rgba(52,211,153,0) 70%)",
        }}
      />
      <Decorations />
      <div
        className="absolute flex flex-col items-center justify-center text-center"
        style={{ left: 56, top: 56, width: 788, height: 507 }}
      >
        <GreenCircle>
          <PartyPopper size={32} color="#34D399" />
        </GreenCircle>
        <h1 style={{ margin: "24px 0 0", fontSize: 24, fontWeight: 600, color: "#34D399", lineHeight: 1.2 }}>
          You're all set!
        </h1>
        <p style={{ margin: "8px 0 0", fontSize: 14, lineHeight: 1.6, color: "rgba(255,255,255,0.33)" }}>
          Velto is ready to use everywhere.
          <br />
          {instead
            ? `Start writing in any app and ${instead} to translate.`
            : `Start writing in any app and double-tap ${PLATFORM_WORDS.keySymbol} to translate.`}
        </p>
        <div
          className="text-left"
          style={{
            marginTop: 28,
            width: 480,
            boxSizing: "border-box",
            padding: "20px 24px",
            borderRadius: 12,
            background: "rgba(255,255,255,0.04)",
            border: "1px solid rgba(255,255,255,0.08)",
          }}
        >
          <div className="flex items-center" style={{ gap: 6, fontSize: 13, fontWeight: 600, color: "#34D399" }}>
            <Sparkles size={14} />
            Give it a try
          </div>
          <p style={{ margin: "8px 0 0", fontSize: 14, lineHeight: 1.6, color: "rgba(255,255,255,0.73)" }}>
            {`Open any app — Slack, Gmail, WhatsApp — type something in Chinese, then ${instead ?? `double-tap the ${PLATFORM_WORDS.keyName} key`}.`}
          </p>
        </div>
        <div
          className="flex items-center"
          style={{ marginTop: 20, gap: 6, fontSize: 12, color: "rgba(255,255,255,0.27)" }}
        >
          <Monitor size={13} />
          {PLATFORM_WORDS.shortcutReminder}
        </div>
      </div>
    </div>
  );
}
