import { Component, type ErrorInfo, type ReactNode } from "react";
import { translate } from "../i18n";
import { writeClipboard } from "../ipc/plugins";

interface State {
  failed: boolean;
  details: string;
  attempt: number;
}

/** Keeps a failing screen from taking the rest of the window down with it. */
export class ErrorBoundary extends Component<{ what?: string; children: ReactNode }, State> {
  state: State = { failed: false, details: "", attempt: 0 };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const head = error instanceof Error ? (error.stack ?? error.message) : String(error);
    this.setState({ details: `${head}\n\n${info.componentStack ?? ""}`.trim() });
  }

  render() {
    if (!this.state.failed) return <ErrorBoundaryKeyed key={this.state.attempt}>{this.props.children}</ErrorBoundaryKeyed>;
    const what = this.props.what ?? translate("this screen");
    return (
      <div className="error-screen" role="alert">
        <h2>{translate("Something went wrong in {what}.", { what })}</h2>
        <p className="muted">
          {translate("The rest of Quorvane is still running, and your work is saved. Reloading this screen usually clears it.")}
        </p>
        <div className="row gap">
          <button
            type="button"
            className="btn btn-primary"
            onClick={() => this.setState((s) => ({ failed: false, details: "", attempt: s.attempt + 1 }))}
          >
            {translate("Reload this screen")}
          </button>
          {this.state.details ? (
            <button type="button" className="btn" onClick={() => writeClipboard(this.state.details).catch(() => {})}>
              {translate("Copy details")}
            </button>
          ) : null}
        </div>
        {this.state.details ? (
          <details className="tech-details">
            <summary>{translate("Technical details")}</summary>
            <pre>{this.state.details}</pre>
          </details>
        ) : null}
      </div>
    );
  }
}

function ErrorBoundaryKeyed({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
