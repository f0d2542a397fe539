import { Fragment, useEffect, useState, type ReactNode } from "react";

/**
 * Starts its children afresh each time the page is hidden. The inline preview
 * window is kept loaded and hidden between uses; hiding it ends one use, so
 * the next show finds the panel as a newly loaded page would be (no text,
 * error or open section of the last one), already drawn before it shows.
 */
export function FreshWhenHidden({ children }: { children: ReactNode }) {
  const [generation, setGeneration] = useState(0);
  useEffect(() => {
    const onChange = () => {
      if (document.visibilityState === "hidden") setGeneration((g) => g + 1);
    };
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  }, []);
  return <Fragment key={generation}>{children}</Fragment>;
}
