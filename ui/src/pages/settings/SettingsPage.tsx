import type { User } from "@supabase/auth-js";
import { Download, LogOut } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { createAuthClient, type AuthClient, type AuthService } from "../../auth/client";
import { completeAuthRedirect, leaveService, shownIdentity, signOut } from "../../auth/flows";
import { settleStoredSessions } from "../../auth/storedSessions";
import { COMMAND, EVENT } from "../../generated/names";
import * as cmd from "../../native/commands";
import { useAppEvent } from "../../native/useAppEvent";
import type { ActionMode, OutputMode, RewriteStyle } from "../../shared/constants";
import { storePreference, usePreferences } from "../../shared/preferences";
import { AppRulesSection } from "./AppRulesSection";
import { HistorySection } from "./HistorySection";
import { InstructionsSection } from "./InstructionsSection";
import { PreferenceSections, readSettingsShortcut, type SettingsShortcut } from "./PreferenceSections";
import { useDesktopSession } from "../../shared/desktopSession";
import { SIGNED_OUT_NOTICE, readService, type ServiceInfo } from "../../shared/service";
import { ServiceSection } from "./ServiceSection";
import { SessionBanner } from "./SessionBanner";
import { SignInPanel } from "./SignInPanel";

const ACCENT = "#A78BFA";
const Divider = () => <div style={{ height: 1, background: "rgba(255,255,255,0.04)" }} />;

function AccountHeader({ user, onLogOut }: { user: User; onLogOut: () => void }) {
  const { name, email, avatar, initials } = shownIdentity(user);
  const circle = {
    width: 44,
    height: 44,
    borderRadius: 22,
    border: "1.5px solid rgba(167,139,250,0.3)",
    boxShadow: "0 0 16px rgba(167,139,250,0.13)",
    flexShrink: 0,
  } as const;
  return (
    <div className="flex items-center" style={{ padding: "16px 20px", gap: 12 }}>
      {avatar ? (
        <img src={avatar} alt="" referrerPolicy="no-referrer" style={{ ...circle, objectFit: "cover" }} />
      ) : (
        <div
          className="flex items-center justify-center"
          style={{ ...circle, background: "rgba(167,139,250,0.125)", fontSize: 15, fontWeight: 600, color: ACCENT }}
        >
          {initials}
        </div>
      )}
      <div className="flex-1 min-w-0">
        <div className="truncate" style={{ fontSize: 14, fontWeight: 600, color: "rgba(255,255,255,0.87)" }}>
          {name}
        </div>
        <div className="truncate" style={{ marginTop: 3, fontSize: 11, color: "rgba(255,255,255,0.45)" }}>
          {email}
        </div>
      </div>
      <button
        type="button"
        onClick={onLogOut}
        className="flex items-center cursor-pointer"
        style={{
          gap: 6,
          padding: "6px 12px",
          fontSize: 12,
          fontWeight: 500,
          color: "rgba(255,255,255,0.6)",
          background: "rgba(255,255,255,0.03)",
          border: "1px solid rgba(255,255,255,0.04)",
          borderRadius: 8,
        }}
      >
        <LogOut size={13} />
        Log Out
      </button>
    </div>
  );
}

/**
 * The settings window's page. The sign-in client is made from the service
 * the native side names at run time (get_service), and made again whenever
 * that changes (service-changed); authFor makes it (tests give fakes).
 */
export function SettingsPage({ authFor = createAuthClient }: { authFor?: (service: AuthService) => AuthClient }) {
  const makeAuth = useRef(authFor).current;
  const [service, setService] = useState<ServiceInfo | null>(null);
  const [serviceProblem, setServiceProblem] = useState<string | null>(null);
  const [signIn, setSignIn] = useState<{ auth: AuthClient; baseUrl: string } | null>(null);
  const auth = signIn?.auth ?? null;
  const authRef = useRef<AuthClient | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [user, setUser] = useState<User | null>(null);
  const [loading, setLoading] = useState(true);
  const [authError, setAuthError] = useState<string | null>(null);
  const [version, setVersion] = useState("");
  const [updateReady, setUpdateReady] = useState(false);
  const [updateVersion, setUpdateVersion] = useState("");
  // Only a user tree replaces itself; a packaged copy is updated by the package manager.
  const [installKind, setInstallKind] = useState("user-tree");

  const [prefs, applyPref] = usePreferences();
  const [startAtLogin, setStartAtLogin] = useState(false);
  const [settingsShortcut, setSettingsShortcut] = useState<SettingsShortcut | null>(null);
  const desktopSession = useDesktopSession();
  const wayland = desktopSession?.session === "wayland";
  const [readKeyboards, setReadKeyboards] = useState(false);
  const [accessibility, setAccessibility] = useState(true);
  const [languageMenuOpen, setLanguageMenuOpen] = useState(false);
  const [styleMenuOpen, setStyleMenuOpen] = useState(false);
  const menus = useRef({ language: false, style: false });
  menus.current = { language: languageMenuOpen, style: styleMenuOpen };

  // Takes the service the native side names: the stored sessions of other
  // addresses go, and a sign-in client is made for its address and key
  // (kept when only something else about the service changed).
  const serviceRef = useRef<ServiceInfo | null>(null);
  const adopt = useCallback(
    (next: ServiceInfo, signedOut: boolean) => {
      const previous = serviceRef.current;
      serviceRef.current = next;
      setService(next);
      if (previous && authRef.current && previous.baseUrl === next.baseUrl && previous.apiKey === next.apiKey) return;
      if (settleStoredSessions(next) || signedOut) setNotice(SIGNED_OUT_NOTICE);
      // The program drops a session of another address itself (the address
      // changed while the program was not running, or just now).
      cmd.takeDroppedSession().then(
        (dropped) => dropped && setNotice(SIGNED_OUT_NOTICE),
        (e) => console.error("Failed to ask whether the session was dropped:", e),
      );
      const client = makeAuth({ baseUrl: next.baseUrl, apiKey: next.apiKey });
      authRef.current = client;
      setSignIn({ auth: client, baseUrl: next.baseUrl });
    },
    [makeAuth],
  );

  // Another address: the old service's session ends (the native side dropped
  // its token already) before the new one's client is made.
  useAppEvent(
    EVENT.serviceChanged,
    (payload) => {
      const next = readService(payload);
      if (!next) return;
      void (async () => {
        const old = authRef.current;
        if (next.addressChanged) {
          authRef.current = null;
          setSignIn(null);
          setUser(null);
          setLoading(true);
          if (old) await leaveService(old);
        }
        adopt(next, next.addressChanged);
      })();
    },
    "global",
  );

  useEffect(() => {
    let live = true;
    cmd.getService().then(
      (answer) => {
        if (!live) return;
        const read = readService(answer);
        if (read) {
          adopt(read, false);
        } else {
          setServiceProblem("The service in use could not be read");
          setLoading(false);
        }
      },
      (e) => {
        console.error("Failed to read the service in use:", e);
        if (!live) return;
        setServiceProblem(`The service in use could not be read: ${e instanceof Error ? e.message : String(e)}`);
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [adopt]);

  // The session of the current client: restored, kept in step with the
  // native token store, shown.
  useEffect(() => {
    if (!signIn) return;
    const { auth: client, baseUrl } = signIn;
    let live = true;
    let stopTokenSync: (() => void) | undefined;
    completeAuthRedirect(client, baseUrl).then(
      ({ error, stop }) => {
        if (!live) return stop();
        stopTokenSync = stop;
        if (error) setAuthError(error);
      },
      (e) => console.error("Failed to complete the sign-in redirect:", e),
    );
    client.getSession().then(
      ({ data }) => {
        if (!live) return;
        setUser(data.session?.user ?? null);
        setLoading(false);
      },
      (e) => {
        console.error("Failed to read the session:", e);
        if (live) setLoading(false);
      },
    );
    const { data: sub } = client.onAuthStateChange((_event, session) => {
      if (!live) return;
      setUser(session?.user ?? null);
      if (session) setNotice(null);
      setLoading(false);
    });
    return () => {
      live = false;
      sub.subscription.unsubscribe();
      stopTokenSync?.();
    };
  }, [signIn]);

  useAppEvent(
    EVENT.updateReady,
    (payload) => {
      console.log("[updater] Received update-ready event:", payload);
      setUpdateVersion(typeof payload === "string" || typeof payload === "number" ? String(payload) : "");
      setUpdateReady(true);
    },
    "global",
  );

  useEffect(() => {
    let live = true;
    console.log("[updater] Registering update-ready listener");
    cmd.appVersion().then(
      (v) => live && typeof v === "string" && setVersion(v),
      (e) => console.error("Failed to read the application version:", e),
    );
    cmd.getInstallKind().then(
      (k) => live && typeof k === "string" && setInstallKind(k),
      (e) => console.error("[updater] Failed to read how Velto was installed:", e),
    );

    const previousBackground = document.body.style.background;
    document.body.style.background = "#1C1C1E";

    cmd.checkPermissions().then(
      (p) => {
        if (live && p && typeof p === "object" && typeof (p as { accessibility?: unknown }).accessibility === "boolean")
          setAccessibility((p as { accessibility: boolean }).accessibility);
      },
      (e) => console.error("Failed to check permissions:", e),
    );
    cmd.getSettingsShortcut().then(
      (s) => live && setSettingsShortcut(readSettingsShortcut(s)),
      (e) => console.error("Failed to read the settings shortcut:", e),
    );
    cmd.autostartIsEnabled().then(
      (on) => live && typeof on === "boolean" && setStartAtLogin(on),
      (e) => console.error("Failed to read start at login:", e),
    );

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      // Consumed here. A key the page leaves unhandled goes back to the
      // toolkit window once the web process has seen it; when the window is
      // already hidden by then, the view stays set to pass its next key press
      // straight on, and the Escape of the window's next showing never reaches
      // the page.
      event.preventDefault();
      if (menus.current.language) setLanguageMenuOpen(false);
      else if (menus.current.style) setStyleMenuOpen(false);
      else cmd.fireAndForget(cmd.hideMagicBar(), COMMAND.hideMagicBar);
    };
    document.addEventListener("keydown", onKeyDown);

    return () => {
      live = false;
      document.removeEventListener("keydown", onKeyDown);
      document.body.style.background = previousBackground;
    };
  }, []);

  // Only a Wayland session offers reading the keyboards themselves.
  useEffect(() => {
    if (!wayland) return;
    let live = true;
    cmd.getReadKeyboardDevices().then(
      (on) => live && typeof on === "boolean" && setReadKeyboards(on),
      (e) => console.error("Failed to read the keyboard reading setting:", e),
    );
    return () => {
      live = false;
    };
  }, [wayland]);

  function toggleReadKeyboards(on: boolean) {
    setReadKeyboards(on);
    cmd.setReadKeyboardDevices(on).catch((e) => {
      console.error("Failed to store the keyboard reading setting:", e);
      setReadKeyboards(!on);
    });
  }

  function toggleStartAtLogin(on: boolean) {
    setStartAtLogin(on);
    (on ? cmd.autostartEnable() : cmd.autostartDisable()).catch((e) => {
      console.error("Failed to change start at login:", e);
      setStartAtLogin(!on);
    });
  }

  function chooseActionMode(mode: ActionMode) {
    applyPref("actionMode", mode);
    setLanguageMenuOpen(false);
    setStyleMenuOpen(false);
    storePreference("actionMode", mode);
  }

  function chooseLanguage(code: string) {
    applyPref("targetLanguage", code);
    setLanguageMenuOpen(false);
    storePreference("targetLanguage", code);
  }

  function chooseStyle(style: RewriteStyle) {
    applyPref("rewriteStyle", style);
    setStyleMenuOpen(false);
    storePreference("rewriteStyle", style);
  }

  function chooseOutputMode(mode: OutputMode) {
    applyPref("outputMode", mode);
    storePreference("outputMode", mode);
  }

  return (
    <div
      className="velto-page flex flex-col h-screen overflow-y-auto select-none"
      style={{ lineHeight: 1.2, background: "#1C1C1E" }}
    >
      <SessionBanner session={desktopSession} />
      {notice && (
        <p
          role="status"
          aria-label="Service notice"
          style={{
            margin: "12px 20px 0",
            padding: "8px 12px",
            borderRadius: 8,
            fontSize: 12,
            color: "#FBBF24",
            background: "rgba(251,191,36,0.08)",
            border: "1px solid rgba(251,191,36,0.3)",
          }}
        >
          {notice}
          {service ? ` (now ${service.baseUrl})` : ""}
        </p>
      )}
      {serviceProblem ? (
        <p
          role="alert"
          style={{ margin: 0, padding: "32px 20px", fontSize: 12, color: "#EF4444", textAlign: "center" }}
        >
          {serviceProblem}
        </p>
      ) : loading || !auth ? (
        <p
          className="text-center"
          style={{ margin: 0, padding: "32px 0", fontSize: 12, color: "rgba(255,255,255,0.4)" }}
        >
          Loading...
        </p>
      ) : user ? (
        <>
          <AccountHeader user={user} onLogOut={() => cmd.fireAndForget(signOut(auth), "Logging out")} />
          <Divider />
          <PreferenceSections
            prefs={prefs}
            startAtLogin={startAtLogin}
            settingsShortcut={settingsShortcut}
            desktopTriggers={desktopSession?.triggers}
            accessibility={accessibility}
            languageMenuOpen={languageMenuOpen}
            styleMenuOpen={styleMenuOpen}
            setLanguageMenuOpen={setLanguageMenuOpen}
            setStyleMenuOpen={setStyleMenuOpen}
            onStartAtLogin={toggleStartAtLogin}
            readKeyboards={wayland ? readKeyboards : undefined}
            onReadKeyboards={toggleReadKeyboards}
            onActionMode={chooseActionMode}
            onLanguage={chooseLanguage}
            onStyle={chooseStyle}
            onOutputMode={chooseOutputMode}
            onFixPermission={() => cmd.fireAndForget(cmd.openPermissionSettings(), COMMAND.openPermissionSettings)}
          />
          <InstructionsSection />
          <AppRulesSection />
        </>
      ) : (
        <>
          <SignInPanel key={signIn?.baseUrl} auth={auth} initialError={authError} />
          <Divider />
        </>
      )}
      {/* Local to this computer: shown signed in or out. */}
      {!serviceProblem && !loading && <HistorySection />}
      {service && <ServiceSection service={service} />}
      <footer className="flex flex-col items-center" style={{ gap: 8, padding: "16px 20px 20px", marginTop: "auto" }}>
        {updateReady && installKind !== "user-tree" && (
          <button
            type="button"
            disabled
            title={
              installKind === "package-manager"
                ? "Velto was installed by the package manager, which installs its updates"
                : "This copy of Velto cannot replace itself"
            }
            className="flex items-center"
            style={{
              gap: 6,
              padding: "7px 14px",
              borderRadius: 8,
              border: "1px solid rgba(167,139,250,0.4)",
              fontSize: 12,
              fontWeight: 600,
              color: ACCENT,
              background: "rgba(167,139,250,0.08)",
            }}
          >
            <Download size={13} />
            {installKind === "package-manager"
              ? "Update to v" + updateVersion + " with your package manager"
              : "v" + updateVersion + " is available: install it as you installed this copy"}
          </button>
        )}
        {updateReady && installKind === "user-tree" && (
          <button
            type="button"
            onClick={() => cmd.fireAndForget(cmd.installUpdate(), "[updater] Installing the update")}
            className="flex items-center cursor-pointer"
            style={{
              gap: 6,
              padding: "7px 14px",
              borderRadius: 8,
              border: "none",
              fontSize: 12,
              fontWeight: 600,
              color: "#FFFFFF",
              background: ACCENT,
            }}
          >
            <Download size={13} />
            {"Update to v" + updateVersion + " & Relaunch"}
          </button>
        )}
        <span style={{ fontSize: 11, color: "rgba(255,255,255,0.3)" }}>{"Velto v" + version}</span>
      </footer>
    </div>
  );
}
