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
  },
  macos: {
    keySymbol: "⌥",
    keyCap: "⌥ Option",
    keyName: "Option",
    keyAside: "(Option) ",
    permissionSteps: ["Open System Settings → Privacy & Security → Accessibility", "Toggle on Velto in the list"],
    permissionButton: "Open System Settings",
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
