import { useEffect, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./index.css";
import { loadWebFonts } from "./fonts";
import { installEventDispatch, startEventDelivery } from "./native/bridge";

function App({ page }: { page: ReactNode }) {
  // Runs after the page's own effects, so its subscriptions exist by now.
  useEffect(() => {
    startEventDelivery();
    requestAnimationFrame(() => setTimeout(loadWebFonts, 0));
  }, []);
  return page;
}

/** Starts a page entry: the native event bridge, then the page rendered into #root. */
export function boot(page: ReactNode): void {
  installEventDispatch();
  const container = document.getElementById("root");
  if (!container) throw new Error("the page has no #root element");
  const root = createRoot(container);
  // Render in the script's own task, so the first frame the window shows is the
  // page itself rather than an empty one (the preview windows appear at the caret).
  flushSync(() => root.render(<App page={page} />));
}
