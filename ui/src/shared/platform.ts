// The words the pages use for the desktop they run on: the trigger key's name
// and how the accessibility permission is obtained. The platform is fixed at
// build time (VELTO_PLATFORM when the bundle is built; Linux by default).

export type Platform = "linux" | "macos";

export interface PlatformWords {
  /** The trigger key as printed on a key cap ("Alt", "⌥"). */
  keySymbol: string;
  /** The key cap shown next to "Type anything and then double-tap". */
  keyCap: string;
  /** The key's name in a sentence ("the Alt key"). */
  keyName: string;
  /** Said after the key cap where the symbol alone may not be understood ("(Option) "), or "". */
  keyAside: string;
  /** What the user does to give the permission, one line each. */
  permissionSteps: string[];
  /** The permission step's button. */
  permissionButton: string;
  /** What the button switches on, said next to it ("" when it only opens the system's settings). */
  permissionButtonNote: string;
  /**
   * The parts of the permission the desktop reports (check_permissions "checks"), by id: what the
   * part is, what to do while it is missing, and why it does not apply where it does not.
   */
  permissionChecks: Record<string, PermissionCheckWords>;
  /** What the desktop needs that cannot be checked from here: advice, said as such. */
  permissionAdvice: string[];
  /** Where the trigger can be looked up again. */
  shortcutReminder: string;
}

export interface PermissionCheckWords {
  label: string;
  missing: string;
  notApplicable?: string;
}

const WORDS: Record<Platform, PlatformWords> = {
  linux: {
    keySymbol: "Alt",
    keyCap: "Alt",
    keyName: "Alt",
    keyAside: "",
    permissionSteps: [
      "Turn on the desktop's accessibility support (on GNOME-like desktops, the toolkit-accessibility switch)",
      "Start Chromium, Chrome and Electron apps with --force-renderer-accessibility",
    ],
    permissionButton: "Turn On Accessibility",
    permissionButtonNote:
      "Switches accessibility on for this session and, on GNOME-like desktops, your toolkit-accessibility setting.",
    permissionChecks: {
      bus: { label: "Accessibility bus (AT-SPI) running", missing: "Install at-spi2-core, then log out and in again" },
      enabled: { label: "Accessibility switched on for this session", missing: "Turn On Accessibility switches it on" },
      toolkit: {
        label: "GNOME toolkit-accessibility setting on",
        missing: "Turn On Accessibility sets it; restart open apps afterwards",
        notApplicable: "Not used on this desktop",
      },
      keys: { label: "Keystrokes can be sent (XTEST)", missing: "The X server lacks the XTEST extension" },
      input: {
        label: "Keys can be watched (XInput 2)",
        missing: "The X server lacks XInput 2; a Wayland session does not offer it",
      },
    },
    permissionAdvice: [
      "Chromium, Chrome and Electron apps: start them with --force-renderer-accessibility (advice; this cannot be checked from here)",
    ],
    shortcutReminder: "Forgot the shortcut? Settings shows it: open it from the tray icon's menu.",
  },
  macos: {
    keySymbol: "⌥",
    keyCap: "⌥ Option",
    keyName: "Option",
    keyAside: "(Option) ",
    permissionSteps: ["Open System Settings → Privacy & Security → Accessibility", "Toggle on Velto in the list"],
    permissionButton: "Open System Settings",
    permissionButtonNote: "",
    permissionChecks: {},
    permissionAdvice: [],
    shortcutReminder: "Forgot the shortcut? It's always in the menu bar.",
  },
};

export function platformOf(name: string): Platform {
  return name === "macos" ? "macos" : "linux";
}

export function wordsFor(platform: Platform): PlatformWords {
  return WORDS[platform];
}

export const PLATFORM: Platform = platformOf(__VELTO_PLATFORM__);
export const PLATFORM_WORDS: PlatformWords = wordsFor(PLATFORM);
