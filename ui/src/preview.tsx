// The entry of preview.html, the inline preview window's page: only the panel
// and what it uses (no sign-in client, settings or onboarding code), so the
// window loads and starts quickly. The window stays loaded between uses.
import { boot } from "./boot";
import { PageBoundary } from "./components/PageBoundary";
import { FreshWhenHidden } from "./pages/inline/FreshWhenHidden";
import { InlinePreviewPanel } from "./pages/inline/InlinePreviewPanel";

boot(
  <PageBoundary>
    <FreshWhenHidden>
      <InlinePreviewPanel />
    </FreshWhenHidden>
  </PageBoundary>,
);
