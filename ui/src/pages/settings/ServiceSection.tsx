import { CircleCheck, CircleX, Server } from "lucide-react";
import { useState, type SubmitEvent } from "react";
import { messageOf } from "../../auth/flows";
import * as cmd from "../../native/commands";
import { readServiceCheck, sourceWords, type ServiceCheck, type ServiceInfo } from "../../shared/service";
import { Section, SettingRowLabel } from "./PreferenceSections";

const ACCENT = "#A78BFA";

const fieldStyle = {
  width: "100%",
  padding: "7px 10px",
  borderRadius: 8,
  background: "rgba(255,255,255,0.04)",
  border: "1px solid rgba(255,255,255,0.08)",
  fontSize: 12,
  color: "rgba(255,255,255,0.87)",
  boxSizing: "border-box",
} as const;

const buttonStyle = (primary: boolean) =>
  ({
    padding: "5px 12px",
    borderRadius: 8,
    fontSize: 12,
    fontWeight: 600,
    border: primary ? "none" : "1px solid rgba(255,255,255,0.1)",
    color: primary ? "#FFFFFF" : "rgba(255,255,255,0.7)",
    background: primary ? ACCENT : "rgba(255,255,255,0.04)",
  }) as const;

function StepLine({ ok, text }: { ok: boolean; text: string }) {
  const Icon = ok ? CircleCheck : CircleX;
  return (
    <li className="flex items-start" style={{ gap: 6 }}>
      <Icon size={13} color={ok ? "#34D399" : "#EF4444"} style={{ flexShrink: 0, marginTop: 1 }} />
      <span>{text}</span>
    </li>
  );
}

/**
 * Settings' "Service": where the program sends the text and signs in, where
 * that choice comes from, and the user's own choice of address and key, with
 * Check (what answers there, and whether it takes the key) and Save. The
 * native side checks and stores the choice; a saved address that differs
 * from the one in use signs the user out (the page hears service-changed).
 */
export function ServiceSection({ service }: { service: ServiceInfo }) {
  const [address, setAddress] = useState(service.user?.baseUrl ?? service.baseUrl);
  const [apiKey, setApiKey] = useState("");
  const [busy, setBusy] = useState<"check" | "save" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [check, setCheck] = useState<ServiceCheck | null>(null);
  const [saved, setSaved] = useState<string | null>(null);

  // A stored key goes with its address: an empty field keeps it.
  const keyKept =
    address.trim() === service.baseUrl || (service.user?.hasKey && address.trim() === service.user.baseUrl);

  async function runCheck() {
    setBusy("check");
    setError(null);
    setSaved(null);
    setCheck(null);
    try {
      setCheck(readServiceCheck(await cmd.checkService(address.trim(), apiKey.trim())));
    } catch (err) {
      setError(messageOf(err) || "The check failed");
    } finally {
      setBusy(null);
    }
  }

  async function save(event: SubmitEvent<HTMLFormElement>) {
    event.preventDefault();
    setBusy("save");
    setError(null);
    setSaved(null);
    try {
      await cmd.setService(address.trim(), apiKey.trim());
      setApiKey("");
      setSaved("Saved");
    } catch (err) {
      setError(messageOf(err) || "The service could not be saved");
    } finally {
      setBusy(null);
    }
  }

  async function dropChoice() {
    setBusy("save");
    setError(null);
    setCheck(null);
    try {
      await cmd.setService("");
      setApiKey("");
      setSaved("Your choice is removed");
    } catch (err) {
      setError(messageOf(err) || "The service could not be changed");
    } finally {
      setBusy(null);
    }
  }

  // The page gives a new service after every change: the fields follow it.
  const [shown, setShown] = useState(service);
  if (shown !== service) {
    setShown(service);
    setAddress(service.user?.baseUrl ?? service.baseUrl);
  }

  return (
    <Section title="Service">
      <form onSubmit={(e) => void save(e)} className="flex flex-col" style={{ padding: "12px 16px", gap: 8 }}>
        <div className="flex items-center justify-between" style={{ gap: 12 }}>
          <SettingRowLabel icon={Server} label="In use" iconColor={ACCENT} />
          <span className="truncate" style={{ fontSize: 12, color: "rgba(255,255,255,0.6)" }} title={service.baseUrl}>
            {service.baseUrl}
          </span>
        </div>
        <p style={{ margin: 0, paddingLeft: 26, fontSize: 11, color: "rgba(255,255,255,0.45)" }}>
          {sourceWords(service)}
        </p>
        {service.setAside.map((line) => (
          <p key={line} role="note" style={{ margin: 0, fontSize: 11, color: "#FBBF24" }}>
            {line}
          </p>
        ))}
        <input
          type="text"
          aria-label="Service address"
          placeholder="https://velto.example.com"
          value={address}
          onChange={(e) => setAddress(e.target.value)}
          spellCheck={false}
          autoComplete="off"
          style={fieldStyle}
        />
        <input
          type="password"
          aria-label="Service API key"
          placeholder={keyKept ? "API key (leave empty to keep the current one)" : "API key"}
          value={apiKey}
          onChange={(e) => setApiKey(e.target.value)}
          autoComplete="off"
          style={fieldStyle}
        />
        <div className="flex items-center" style={{ gap: 8 }}>
          <button
            type="button"
            disabled={busy !== null}
            onClick={() => void runCheck()}
            className="cursor-pointer"
            style={buttonStyle(false)}
          >
            {busy === "check" ? "Checking..." : "Check"}
          </button>
          <button
            type="submit"
            aria-label="Save service"
            disabled={busy !== null}
            className="cursor-pointer"
            style={buttonStyle(true)}
          >
            {busy === "save" ? "Saving..." : "Save"}
          </button>
          {service.source === "user" && (
            <button
              type="button"
              disabled={busy !== null}
              onClick={() => void dropChoice()}
              className="cursor-pointer"
              style={{ ...buttonStyle(false), marginLeft: "auto" }}
            >
              {service.system.baseUrl ? "Use the administrator's" : "Use the built-in one"}
            </button>
          )}
        </div>
        {error && (
          <p role="alert" style={{ margin: 0, fontSize: 11, color: "#EF4444" }}>
            {error}
          </p>
        )}
        {saved && !error && <p style={{ margin: 0, fontSize: 11, color: "#34D399" }}>{saved}</p>}
        {check && (
          <ul
            aria-label="Check result"
            className="flex flex-col"
            style={{ margin: 0, padding: 0, listStyle: "none", gap: 4, fontSize: 11, color: "rgba(255,255,255,0.7)" }}
          >
            <StepLine ok={check.health.ok} text={check.health.text} />
            <StepLine ok={check.signIn.ok} text={check.signIn.text} />
          </ul>
        )}
        <p style={{ margin: 0, fontSize: 11, lineHeight: 1.4, color: "rgba(255,255,255,0.4)" }}>
          Your text and sign-in go to this service. Use https://, or http:// for a service on this machine (127.0.0.1,
          ::1, localhost). A new address signs you out.
        </p>
      </form>
    </Section>
  );
}
