import { ArrowLeft, ArrowRight, Rocket } from "lucide-react";
import { useCallback, useState } from "react";
import { EVENT } from "../../generated/names";
import { emit } from "../../native/bridge";
import { AppsStep } from "./AppsStep";
import { DoneStep } from "./DoneStep";
import { PermissionStep } from "./PermissionStep";
import { TryItStep } from "./TryItStep";
import { useStoredPreferences } from "./useStoredPreferences";

/** The first-run wizard: try it, every app, permission, done. */
export function OnboardingWizard() {
  const [step, setStep] = useState(1);
  const [tried, setTried] = useState(false);
  const [granted, setGranted] = useState(false);
  const preferences = useStoredPreferences();
  const onTried = useCallback(() => setTried(true), []);
  const onGranted = useCallback(() => setGranted(true), []);

  const blocked = (step === 1 && !tried) || (step === 3 && !granted);

  function next() {
    if (step === 4) {
      emit(EVENT.onboardingComplete).catch((e) => console.error("[Onboarding] Failed to finish:", e));
      return;
    }
    if (!blocked) setStep(step + 1);
  }

  const pill = { padding: "10px 24px", borderRadius: 999, fontSize: 14, fontWeight: 600, gap: 8 } as const;
  const nextStyle =
    step === 4
      ? {
          ...pill,
          color: "#FFFFFF",
          border: "none",
          background: "linear-gradient(180deg, #34D399 0%, #10B981 100%)",
          boxShadow: "0 4px 16px rgba(52,211,153,0.2)",
        }
      : blocked
        ? {
            ...pill,
            color: "rgba(255,255,255,0.2)",
            background: "rgba(255,255,255,0.063)",
            border: "1px solid rgba(255,255,255,0.063)",
          }
        : {
            ...pill,
            color: "#FFFFFF",
            border: "none",
            background: "#A78BFA",
            boxShadow: "0 4px 16px rgba(167,139,250,0.2)",
          };

  return (
    <div
      className="velto-page relative overflow-hidden select-none"
      style={{ width: "100vw", height: "100vh", background: "#1C1C1E" }}
    >
      {step === 1 && <TryItStep preferences={preferences} onTried={onTried} />}
      {step === 2 && <AppsStep />}
      {step === 3 && <PermissionStep granted={granted} onGranted={onGranted} />}
      {step === 4 && <DoneStep />}

      <header className="absolute flex items-center justify-between" style={{ top: 40, left: 56, right: 56 }}>
        <span
          style={{ fontSize: 13, fontWeight: 500, letterSpacing: 0.5, color: "rgba(255,255,255,0.33)" }}
        >{`Step ${step} of 4`}</span>
        <div className="flex" style={{ gap: 6 }} aria-hidden>
          {[1, 2, 3, 4].map((n) => (
            <span
              key={n}
              style={{
                width: 20,
                height: 4,
                borderRadius: 2,
                background: n <= step ? "#A78BFA" : "rgba(255,255,255,0.12)",
              }}
            />
          ))}
        </div>
      </header>

      <footer className="absolute flex items-center justify-between" style={{ bottom: 60, left: 40, right: 40 }}>
        {step >= 2 ? (
          <button
            type="button"
            onClick={() => setStep(step - 1)}
            className="flex items-center cursor-pointer bg-transparent border-0 p-0"
            style={{ gap: 6, fontSize: 14, color: "rgba(255,255,255,0.27)" }}
          >
            <ArrowLeft size={15} />
            Back
          </button>
        ) : (
          <span />
        )}
        <button
          type="button"
          onClick={next}
          aria-disabled={blocked}
          className="flex items-center cursor-pointer"
          style={nextStyle}
        >
          {step === 4 ? (
            <>
              <Rocket size={15} />
              Done
            </>
          ) : (
            <>
              Continue
              <ArrowRight size={15} />
            </>
          )}
        </button>
      </footer>
    </div>
  );
}
