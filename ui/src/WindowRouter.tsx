import { lazy, Suspense } from "react";
import { PageBoundary } from "./components/PageBoundary";
import { windowLabel } from "./native/bridge";
import { InlinePreviewPanel } from "./pages/inline/InlinePreviewPanel";
import { OnboardingPreviewCard } from "./pages/onboarding/OnboardingPreviewCard";
import { OnboardingWizard } from "./pages/onboarding/OnboardingWizard";

// The settings page and its sign-in client are a chunk of their own, loaded
// only by the window that shows them: a new user's first window, the
// onboarding, does not parse them before its first paint.
const SettingsPage = lazy(() => import("./pages/settings/SettingsPage").then((m) => ({ default: m.SettingsPage })));

/** Chooses the page from the window's label; unknown labels get the settings page. */
export function WindowRouter({ label = windowLabel }: { label?: string }) {
  return <PageBoundary>{pageFor(label)}</PageBoundary>;
}

function pageFor(label: string) {
  switch (label) {
    case "inline-preview":
      return <InlinePreviewPanel />;
    case "onboarding-preview":
      return <OnboardingPreviewCard />;
    case "onboarding":
      return <OnboardingWizard />;
    default:
      return (
        <Suspense fallback={null}>
          <SettingsPage />
        </Suspense>
      );
  }
}
