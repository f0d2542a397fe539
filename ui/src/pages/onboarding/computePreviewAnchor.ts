import * as cmd from "../../native/commands";

/**
 * The screen point, in logical pixels, just under the last line of text in the
 * text box: where the preview window goes. A hidden copy of the box's content
 * with the same metrics gives the height of the text.
 */
export async function computePreviewAnchor(box: HTMLTextAreaElement | null): Promise<{ x: number; y: number }> {
  if (!box) return { x: 0, y: 0 };
  const style = window.getComputedStyle(box);
  const mirror = document.createElement("div");
  Object.assign(mirror.style, {
    position: "absolute",
    visibility: "hidden",
    top: "0",
    left: "-10000px",
    width: style.width,
    boxSizing: style.boxSizing,
    fontFamily: style.fontFamily,
    fontSize: style.fontSize,
    fontWeight: style.fontWeight,
    lineHeight: style.lineHeight,
    letterSpacing: style.letterSpacing,
    padding: style.padding,
    whiteSpace: "pre-wrap",
    overflowWrap: "break-word",
    wordBreak: "break-word",
  });
  mirror.textContent = box.value || " ";
  document.body.appendChild(mirror);
  const textHeight = mirror.scrollHeight;
  mirror.remove();

  const rect = box.getBoundingClientRect();
  const contentBottom = Math.min(rect.top + textHeight, rect.bottom);

  const [scale, outerPosition, outerSize, innerSize] = await Promise.all([
    cmd.windowScaleFactor(),
    cmd.windowOuterPosition(),
    cmd.windowOuterSize(),
    cmd.windowInnerSize(),
  ]);
  const factor = num(scale) > 0 ? num(scale) : 1;
  const titleBarHeight = (field(outerSize, "height") - field(innerSize, "height")) / factor;
  return {
    x: field(outerPosition, "x") / factor + rect.left,
    y: field(outerPosition, "y") / factor + titleBarHeight + contentBottom + 4,
  };
}

/** A shell answer of the wrong type counts as 0 rather than spreading NaN. */
function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/** One number of a geometry answer ({ x, y } or { width, height }); 0 where the answer lacks it. */
function field(answer: unknown, key: "x" | "y" | "width" | "height"): number {
  return answer !== null && typeof answer === "object" ? num((answer as Record<string, unknown>)[key]) : 0;
}
