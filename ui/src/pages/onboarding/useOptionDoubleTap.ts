import { EVENT } from "../../generated/names";
import { useAppEvent } from "../../native/useAppEvent";

/** Runs the latest action on each Option double-tap reported for this window. */
export function useOptionDoubleTap(action: () => unknown): void {
  useAppEvent(
    EVENT.localOptionDoubleTap,
    () => {
      try {
        const result = action();
        if (result && typeof (result as Promise<unknown>).then === "function") {
          (result as Promise<unknown>).catch((error) => console.error("[useOptionDoubleTap]", error));
        }
      } catch (error) {
        console.error("[useOptionDoubleTap]", error);
      }
    },
    "window",
  );
}
