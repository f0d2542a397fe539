const FONTS_URL =
  "https://fonts.googleapis.com/css2?family=DM+Sans:ital,opsz,wght@0,9..40,100..1000;1,9..40,100..1000&family=Inter:wght@400;500;600&display=swap";

/**
 * Requests the web fonts without blocking rendering. The stylesheet arrives
 * asynchronously; pages are already painted with system fonts and swap when
 * (and if) the fonts load.
 */
export function loadWebFonts(): void {
  if (document.querySelector("link[data-velto-fonts]")) return;
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = FONTS_URL;
  link.dataset.veltoFonts = "";
  document.head.appendChild(link);
}
