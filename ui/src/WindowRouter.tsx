import { PageBoundary } from "./components/PageBoundary";
import { windowLabel } from "./native/bridge";
import { InlinePreviewPanel } from "./pages/inline/InlinePreviewPanel";
import { OnboardingPreviewCard } from "./pages/onboarding/OnboardingPreviewCard";
import { OnboardingWizard } from "./pages/onboarding/OnboardingWizard";
import { SettingsPage } from "./pages/settings/SettingsPage";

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
      return <SettingsPage />;
  }
}
