/** One typed wrapper per native command the pages use, and the shell's built-ins. */
import { invoke } from "./bridge";

export interface PanelConfig {
  direction: "above" | "below";
  maxHeight?: number;
  windowHeight?: number;
}

export interface Permissions {
  accessibility: boolean;
}

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export const getTargetLanguage = () => invoke<unknown>("get_target_language");
export const getActionMode = () => invoke<unknown>("get_action_mode");
export const getOutputMode = () => invoke<unknown>("get_output_mode");
export const getRewriteStyle = () => invoke<unknown>("get_rewrite_style");
export const setTargetLanguage = (language: string) => invoke<null>("set_target_language", { language });
export const setActionMode = (mode: string) => invoke<null>("set_action_mode", { mode });
export const setOutputMode = (mode: string) => invoke<null>("set_output_mode", { mode });
export const setRewriteStyle = (style: string) => invoke<null>("set_rewrite_style", { style });

export const getPanelConfig = () => invoke<unknown>("get_panel_config");
export const updateCardBounds = (cardHeight: number) => invoke<unknown>("update_card_bounds", { cardHeight });
export const showSettingsWindow = () => invoke<null>("show_settings_window");
export const hideMagicBar = () => invoke<null>("hide_magic_bar");
export const installUpdate = () => invoke<null>("install_update");

export const oauthGetPort = () => invoke<number>("oauth_get_port");
export const oauthAwaitCallback = (port: number) => invoke<string>("oauth_await_callback", { port });
export const setAuthToken = (token: string) => invoke<null>("set_auth_token", { token });
export const clearAuthToken = () => invoke<null>("clear_auth_token");

export const checkPermissions = () => invoke<unknown>("check_permissions");
export const openPermissionSettings = () =>
  invoke<null>("open_permission_settings", { permissionType: "accessibility" });

export const showOnboardingPreview = (x: number, y: number) => invoke<null>("show_onboarding_preview", { x, y });
export const hideOnboardingPreview = () => invoke<null>("hide_onboarding_preview");
export const translate = (text: string, targetLanguage: string, mode: string, style: string) =>
  invoke<string>("translate", { text, targetLanguage, mode, style });

export const appVersion = () => invoke<unknown>("shell:app_version");
export const autostartIsEnabled = () => invoke<unknown>("shell:autostart_is_enabled");
export const autostartEnable = () => invoke<null>("shell:autostart_enable");
export const autostartDisable = () => invoke<null>("shell:autostart_disable");
export const openUrl = (url: string) => invoke<null>("shell:open_url", { url });
export const windowScaleFactor = () => invoke<number>("shell:window_scale_factor");
export const windowOuterPosition = () => invoke<Point>("shell:window_outer_position");
export const windowOuterSize = () => invoke<Size>("shell:window_outer_size");
export const windowInnerSize = () => invoke<Size>("shell:window_inner_size");

/** Runs a call whose result the page does not use; a failure only goes to the console. */
export function fireAndForget(call: Promise<unknown>, context: string): void {
  call.catch((error) => console.error(`${context} failed:`, error));
}
