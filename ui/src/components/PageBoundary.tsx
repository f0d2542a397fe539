import { Component, type ReactNode } from "react";

const MAX_RESTARTS = 3;

/**
 * Keeps a page from going blank after an unexpected rendering error: the error
 * goes to the console and the page starts again with its defaults (a few times
 * at most, so a page that fails on every render does not spin).
 */
export class PageBoundary extends Component<{ children: ReactNode }, { generation: number; failed: boolean }> {
  state = { generation: 0, failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error("Page failed to render:", error);
    if (this.state.generation < MAX_RESTARTS) this.setState((s) => ({ generation: s.generation + 1, failed: false }));
  }

  render() {
    if (this.state.failed) return null;
    return (
      <div key={this.state.generation} style={{ display: "contents" }}>
        {this.props.children}
      </div>
    );
  }
}
