import { useEffect, useRef } from "react";
import type { EventName } from "../generated/names";
import { listenGlobal, listenWindow, type EventHandler, type Scope } from "./bridge";

/**
 * Subscribes a component to an event for as long as it is mounted. The latest
 * handler is always the one called, so re-renders never resubscribe; only a
 * change of event name or scope does. The payload comes from the native side
 * unchecked: the handler reads it.
 */
export function useAppEvent(event: EventName, handler: EventHandler, scope: Scope = "window"): void {
  const latest = useRef(handler);
  latest.current = handler;

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    const subscribe = scope === "global" ? listenGlobal : listenWindow;
    subscribe(event, (payload) => {
      if (active) latest.current(payload);
    }).then(
      (stop) => {
        // Confirmed after the component went away: end it at once.
        if (active) unlisten = stop;
        else stop();
      },
      (error) => console.error(`Failed to listen to "${event}":`, error),
    );
    return () => {
      active = false;
      unlisten?.();
    };
  }, [event, scope]);
}
