import { Check, Lock, Settings, Shield, ShieldCheck } from "lucide-react";
import { Fragment, useEffect } from "react";
import * as cmd from "../../native/commands";
import { Decorations } from "./Decorations";
import { PLATFORM_WORDS } from "../../shared/platform";

export const PERMISSION_POLL_MS = 1500;

/**
 * Asks for the accessibility state at once, every 1.5 s and whenever the
 * window regains focus or becomes visible, until it is granted or the step is
 * left; answers that arrive after that are ignored.
 */
function usePermissionPolling(granted: boolean, onGranted: () => void) {
  useEffect(() => {
    if (granted) return;
    let live = true;
    const check = () => {
      cmd.checkPermissions().then(
        (answer) => {
          if (live && answer && typeof answer === "object" && (answer as { accessibility?: unknown }).accessibility === true)
            onGranted();
        },
        (error) => console.error("[Onboarding] check_permissions failed:", error),
      );
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") check();
    };
    check();
    const timer = setInterval(check, PERMISSION_POLL_MS);
    window.addEventListener("focus", check);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener("focus", check);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [granted, onGranted]);
}

export const GreenCircle = ({ children }: { children: React.ReactNode }) => (
  <div
    className="flex items-center justify-center"
    style={{
      width: 72,
      height: 72,
      borderRadius: 36,
      background: "rgba(52,211,153,0.09)",
      border: "1px solid rgba(52,211,153,0.19)",
      boxShadow: "0 4px 30px rgba(52,211,153,0.13)",
      boxSizing: "border-box",
    }}
  >
    {children}
  </div>
);

const STEPS = PLATFORM_WORDS.permissionSteps;
const rowDivider = <div style={{ height: 1, background: "rgba(255,255,255,0.03)" }} />;

export function PermissionStep({ granted, onGranted }: { granted: boolean; onGranted: () => void }) {
  usePermissionPolling(granted, onGranted);

  if (granted) {
    return (
      <div className="absolute inset-0">
        <div
          className="absolute"
          style={{
            left: 250,
            top: 80,
            width: 400,
            height: 400,
            background: "radial-gradient(circle, rgba(52,211,153,0.09) 0%, rgba(52,211,153,0) 100%)",
            filter: "blur(60px)",
          }}
        />
        <Decorations extraDots />
        <div className="absolute flex flex-col items-center justify-center text-center" style={{ left: 56, top: 56, width: 788, height: 507 }}>
          <GreenCircle>
            <Check size={32} color="#34D399" />
          </GreenCircle>
          <h1 style={{ margin: "24px 0 0", fontSize: 24, fontWeight: 600, color: "#34D399", lineHeight: 1.2 }}>Permission Granted</h1>
          <p style={{ margin: "8px 0 0", fontSize: 14, lineHeight: 1.6, color: "rgba(255,255,255,0.33)" }}>
            Accessibility access is enabled. Velto can now
            <br />
            read and replace selected text in your apps.
          </p>
          <div className="flex items-center" style={{ marginTop: 24, gap: 6, fontSize: 12, color: "rgba(52,211,153,0.27)" }}>
            <ShieldCheck size={13} />
            Your data stays private — only selected text is processed.
          </div>
        </div>
      </div>
    );
  }

  return (
    <div className="absolute flex flex-col items-center justify-center text-center" style={{ left: 0, right: 0, top: 56, height: 507, padding: "0 56px", gap: 32 }}>
      <div
        className="flex items-center justify-center"
        style={{
          width: 64,
          height: 64,
          borderRadius: 16,
          background: "rgba(167,139,250,0.08)",
          border: "1px solid rgba(167,139,250,0.19)",
          boxSizing: "border-box",
        }}
      >
        <Shield size={28} color="#A78BFA" />
      </div>
      <div className="flex flex-col items-center">
        <h1 style={{ margin: 0, fontSize: 24, fontWeight: 600, color: "#FFFFFF", lineHeight: 1.2 }}>System Permission</h1>
        <p style={{ margin: "8px 0 0", maxWidth: 440, fontSize: 14, lineHeight: 1.6, color: "rgba(255,255,255,0.33)" }}>
          Velto needs Accessibility access to read and replace
          <br />
          selected text in other apps.
        </p>
      </div>
      <div
        className="text-left"
        style={{ width: 480, borderRadius: 12, background: "rgba(255,255,255,0.024)", border: "1px solid rgba(255,255,255,0.07)" }}
      >
        {STEPS.map((step, i) => (
          <Fragment key={step}>
            {i > 0 && rowDivider}
            <div className="flex items-center" style={{ padding: "14px 20px", gap: 12 }}>
              <span
                className="flex items-center justify-center shrink-0"
                style={{
                  width: 28,
                  height: 28,
                  borderRadius: 14,
                  fontSize: 12,
                  fontWeight: 600,
                  color: "rgba(255,255,255,0.8)",
                  background: "rgba(255,255,255,0.063)",
                  border: "1px solid rgba(255,255,255,0.08)",
                  boxSizing: "border-box",
                }}
              >
                {i + 1}
              </span>
              <span style={{ fontSize: 13, color: "rgba(255,255,255,0.73)" }}>{step}</span>
            </div>
          </Fragment>
        ))}
        {rowDivider}
        <div style={{ padding: "16px 20px" }}>
          <button
            type="button"
            onClick={() => cmd.fireAndForget(cmd.openPermissionSettings(), "[Onboarding] open_permission_settings")}
            className="flex w-full items-center justify-center cursor-pointer"
            style={{
              gap: 8,
              padding: "12px 0",
              borderRadius: 10,
              border: "none",
              fontSize: 14,
              fontWeight: 600,
              color: "rgba(0,0,0,0.8)",
              background: "#A78BFA",
            }}
          >
            <Settings size={15} />
            {PLATFORM_WORDS.permissionButton}
          </button>
        </div>
      </div>
      <div className="flex items-center" style={{ gap: 6, fontSize: 12, color: "rgba(255,255,255,0.2)" }}>
        <Lock size={12} />
        Only selected text is processed — nothing else is read or stored.
      </div>
    </div>
  );
}
