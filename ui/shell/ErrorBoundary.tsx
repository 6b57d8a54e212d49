import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props {
  /** What to draw instead of the children once they failed to render. */
  fallback: (error: unknown, retry: () => void) => ReactNode;
  /** A change of this value (for example the path) clears a caught error. */
  resetKey?: unknown;
  children?: ReactNode;
}

interface State {
  failed: boolean;
  error: unknown;
  failedAt: unknown;
}

// Keeps a rendering error inside the part of the page that threw it, so that a
// faulty screen never leaves the operator with an empty window.
export class ErrorBoundary extends Component<Props, State> {
  state: State = { failed: false, error: null, failedAt: undefined };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { failed: true, error };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (!state.failed) return state.failedAt === props.resetKey ? null : { failedAt: props.resetKey };
    if (state.failedAt !== props.resetKey) return { failed: false, error: null, failedAt: props.resetKey };
    return null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("KestrelVane: a view failed to render", error, info.componentStack);
  }

  retry = (): void => {
    this.setState({ failed: false, error: null });
  };

  render(): ReactNode {
    if (this.state.failed) return this.props.fallback(this.state.error, this.retry);
    return this.props.children;
  }
}
