import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { PageBoundary } from "./components/PageBoundary";
import { holdEventDelivery, releaseEventDelivery, windowLabel } from "./native/bridge";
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
        <LazyPage>
          <SettingsPage />
        </LazyPage>
      );
  }
}

// The events that came before the page's chunk (an update announced at
// start) wait until the page has mounted and subscribed to them.
function LazyPage({ children }: { children: ReactNode }) {
  useState(holdEventDelivery);
  return (
    <Suspense fallback={null}>
      {children}
      <ReleaseEventsOnMount />
    </Suspense>
  );
}

function ReleaseEventsOnMount() {
  // Runs after the page's own effects (its earlier sibling): its subscriptions exist by now.
  useEffect(releaseEventDelivery, []);
  return null;
}
