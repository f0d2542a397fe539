/** One typed wrapper per native command the pages use, and the shell's built-ins. */
import { COMMAND } from "../generated/names";
import { invoke } from "./bridge";

/** The transparent room around the card's box, in which its shadow is drawn. */
export interface PanelMargin {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface PanelConfig {
  direction: "above" | "below";
  maxHeight?: number;
  windowHeight?: number;
  margin?: PanelMargin;
}

/** One part of the permission as the desktop checked it; ok is null where the part does not apply here. */
export interface PermissionCheck {
  id: string;
  ok: boolean | null;
  label: string;
}

/** check_permissions: the verdict, and the parts it is made of (absent from older native sides). */
export interface Permissions {
  accessibility: boolean;
  checks: PermissionCheck[];
}

/** Reads a check_permissions answer; anything malformed counts as not granted, without parts. */
export function readPermissions(answer: unknown): Permissions {
  const object = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const checks = Array.isArray(object.checks)
    ? object.checks.flatMap((c): PermissionCheck[] => {
        if (!c || typeof c !== "object") return [];
        const { id, ok, label } = c as Record<string, unknown>;
        if (typeof id !== "string") return [];
        return [{ id, ok: typeof ok === "boolean" ? ok : null, label: typeof label === "string" ? label : id }];
      })
    : [];
  return { accessibility: object.accessibility === true, checks };
}

export const getTargetLanguage = () => invoke<unknown>(COMMAND.getTargetLanguage);
export const getActionMode = () => invoke<unknown>(COMMAND.getActionMode);
export const getOutputMode = () => invoke<unknown>(COMMAND.getOutputMode);
export const getRewriteStyle = () => invoke<unknown>(COMMAND.getRewriteStyle);
export const setTargetLanguage = (language: string) => invoke<null>(COMMAND.setTargetLanguage, { language });
export const setActionMode = (mode: string) => invoke<null>(COMMAND.setActionMode, { mode });
export const setOutputMode = (mode: string) => invoke<null>(COMMAND.setOutputMode, { mode });
export const setRewriteStyle = (style: string) => invoke<null>(COMMAND.setRewriteStyle, { style });

export const getPanelConfig = () => invoke<unknown>(COMMAND.getPanelConfig);
/** The inline transformation's instruction: { name: string | null, restarted: boolean }. */
export const getInlineInstruction = () => invoke<unknown>(COMMAND.getInlineInstruction);

/** A named instruction: the name the panel shows, the text the service follows. */
export interface Instruction {
  name: string;
  text: string;
}
export const getInstructions = () => invoke<unknown>(COMMAND.getInstructions);
export const setInstructions = (instructions: Instruction[]) => invoke<null>(COMMAND.setInstructions, { instructions });
export const getDefaultInstruction = () => invoke<unknown>(COMMAND.getDefaultInstruction);
export const setDefaultInstruction = (name: string) => invoke<null>(COMMAND.setDefaultInstruction, { name });
/**
 * What the user chose for one application (its WM_CLASS or app_id): the
 * double tap ignored there, or the defaults a transformation there starts
 * with ("" for the settings' mode and language; instruction null for the
 * default one, "" for none).
 */
export interface AppRule {
  appId: string;
  ignore: boolean;
  actionMode: "" | "translate" | "rewrite" | "both";
  targetLanguage: string;
  instruction: string | null;
}
/** A built-in rule: the double tap ignored in a password manager. */
export interface BuiltinAppRule {
  key: string;
  name: string;
  appIds: string[];
  enabled: boolean;
}
export const getAppRules = () => invoke<unknown>(COMMAND.getAppRules);
export const setAppRules = (rules: AppRule[]) => invoke<null>(COMMAND.setAppRules, { rules });
export const getBuiltinAppRules = () => invoke<unknown>(COMMAND.getBuiltinAppRules);
export const setBuiltinAppRule = (key: string, enabled: boolean) =>
  invoke<null>(COMMAND.setBuiltinAppRule, { key, enabled });
export const listOpenApps = () => invoke<unknown>(COMMAND.listOpenApps);
/** One accepted transformation the history keeps (time in ms since the epoch). */
export interface HistoryEntry {
  id: number;
  time: number;
  app: string;
  original: string;
  answer: string;
  mode: string;
}
export const getHistoryEnabled = () => invoke<unknown>(COMMAND.getHistoryEnabled);
export const setHistoryEnabled = (enabled: boolean) => invoke<null>(COMMAND.setHistoryEnabled, { enabled });
/** Searched by the native side, without regard to case, over original and answer. */
export const listHistory = (query: string) => invoke<unknown>(COMMAND.listHistory, { query });
export const copyHistoryAnswer = (id: number) => invoke<null>(COMMAND.copyHistoryAnswer, { id });
export const deleteHistoryEntry = (id: number) => invoke<null>(COMMAND.deleteHistoryEntry, { id });
export const clearHistory = () => invoke<null>(COMMAND.clearHistory);
export const updateCardBounds = (cardHeight: number) => invoke<unknown>(COMMAND.updateCardBounds, { cardHeight });
export const showSettingsWindow = () => invoke<null>(COMMAND.showSettingsWindow);
export const hideMagicBar = () => invoke<null>(COMMAND.hideMagicBar);
export const installUpdate = () => invoke<null>(COMMAND.installUpdate);
/** How the program was installed: "user-tree" installs updates itself; "package-manager" and "unmanaged" do not. */
export const getInstallKind = () => invoke<unknown>(COMMAND.getInstallKind);

export const oauthGetPort = () => invoke<number>(COMMAND.oauthGetPort);
export const oauthAwaitCallback = (port: number) => invoke<string>(COMMAND.oauthAwaitCallback, { port });
/** The token and the service that gave it: the native side refuses one from a service it has left. */
export const setAuthToken = (token: string, serviceBaseUrl: string) =>
  invoke<null>(COMMAND.setAuthToken, { token, serviceBaseUrl });
export const clearAuthToken = () => invoke<null>(COMMAND.clearAuthToken);
/** The sign-in client's stored items, kept by the program for the service in use (auth/nativeStorage.ts). */
export const getSessionItem = (key: string) => invoke<string | null>(COMMAND.getSessionItem, { key });
export const setSessionItem = (key: string, value: string) => invoke<null>(COMMAND.setSessionItem, { key, value });
export const removeSessionItem = (key: string) => invoke<null>(COMMAND.removeSessionItem, { key });
/** True once after the program dropped the session of an address it no longer talks to. */
export const takeDroppedSession = () => invoke<boolean>(COMMAND.takeDroppedSession);

/** The service in use and its sources (shared/service.ts reads the answer). */
export const getService = () => invoke<unknown>(COMMAND.getService);
/** Chooses a service (an empty address drops the user's choice); a key left out keeps the one stored for it. */
export const setService = (baseUrl: string, apiKey?: string) =>
  invoke<unknown>(COMMAND.setService, apiKey ? { baseUrl, apiKey } : { baseUrl });
/** Asks a service what it is and whether it takes the key; without an address, the one in use. */
export const checkService = (baseUrl?: string, apiKey?: string) =>
  invoke<unknown>(COMMAND.checkService, {
    ...(baseUrl ? { baseUrl } : {}),
    ...(apiKey ? { apiKey } : {}),
  });

export const checkPermissions = () => invoke<unknown>(COMMAND.checkPermissions);
/** The settings shortcut and whether the program holds it: { accelerator: "Control+Semicolon", available }. */
export const getSettingsShortcut = () => invoke<unknown>(COMMAND.getSettingsShortcut);
/** The desktop session and what the program lacks there: { session: "x11" | "wayland", missing: [names] }. */
export const getDesktopSession = () => invoke<unknown>(COMMAND.getDesktopSession);
export const getReadKeyboardDevices = () => invoke<unknown>(COMMAND.getReadKeyboardDevices);
export const setReadKeyboardDevices = (enabled: boolean) => invoke<null>(COMMAND.setReadKeyboardDevices, { enabled });
export const openPermissionSettings = () =>
  invoke<null>(COMMAND.openPermissionSettings, { permissionType: "accessibility" });

export const showOnboardingPreview = (x: number, y: number) => invoke<null>(COMMAND.showOnboardingPreview, { x, y });
export const hideOnboardingPreview = () => invoke<null>(COMMAND.hideOnboardingPreview);
export const translate = (text: string, targetLanguage: string, mode: string, style: string) =>
  invoke<string>(COMMAND.translate, { text, targetLanguage, mode, style });

export const appVersion = () => invoke<unknown>(COMMAND.shell.appVersion);
export const autostartIsEnabled = () => invoke<unknown>(COMMAND.shell.autostartIsEnabled);
export const autostartEnable = () => invoke<null>(COMMAND.shell.autostartEnable);
export const autostartDisable = () => invoke<null>(COMMAND.shell.autostartDisable);
export const openUrl = (url: string) => invoke<null>(COMMAND.shell.openUrl, { url });
// The window's geometry, { x, y } or { width, height } in device pixels; read field by field.
export const windowScaleFactor = () => invoke<unknown>(COMMAND.shell.windowScaleFactor);
export const windowOuterPosition = () => invoke<unknown>(COMMAND.shell.windowOuterPosition);
export const windowOuterSize = () => invoke<unknown>(COMMAND.shell.windowOuterSize);
export const windowInnerSize = () => invoke<unknown>(COMMAND.shell.windowInnerSize);

/** Runs a call whose result the page does not use; a failure only goes to the console. */
export function fireAndForget(call: Promise<unknown>, context: string): void {
  call.catch((error) => console.error(`${context} failed:`, error));
}
