import { useEffect } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { loadWebFonts } from "./fonts";
import { installEventDispatch, startEventDelivery } from "./native/bridge";
import { WindowRouter } from "./WindowRouter";

function App() {
  // Runs after the page's own effects, so its subscriptions exist by now.
  useEffect(() => {
    startEventDelivery();
    requestAnimationFrame(() => setTimeout(loadWebFonts, 0));
  }, []);
  return <WindowRouter />;
}

installEventDispatch();
createRoot(document.getElementById("root")!).render(<App />);
