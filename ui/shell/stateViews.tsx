import type { ReactNode } from "react";
import { errorMessage, type MessageRule } from "../client/errors";

export function LoadingState({ label = "Loading…" }: { label?: string }) {
  return (
    <div className="state" role="status">
      <span className="spinner" aria-hidden="true" />
      {label}
    </div>
  );
}

export const UNKNOWN_ERROR = "Unknown error";
/** A failed load or console shows an error's message as it is; anything else is unknown. */
export const LOAD_FAILURE_MESSAGES: MessageRule = { keepEmpty: true };

export interface ErrorStateProps {
  error: unknown;
  /** Loads again: given, the block offers "Try again" as its first action. */
  onRetry?: () => void;
  /** Further actions, after "Try again". */
  children?: ReactNode;
}

/** A failed load: what failed, and the actions at the block's right end. */
export function ErrorState({ error, onRetry, children }: ErrorStateProps) {
  return (
    <div className="state error" role="alert">
      <strong>Unable to load</strong>
      <span>{errorMessage(error, UNKNOWN_ERROR, LOAD_FAILURE_MESSAGES)}</span>
      {(onRetry !== undefined || children !== undefined) && (
        <div className="state-actions">
          {onRetry !== undefined && (
            <button type="button" onClick={onRetry}>
              Try again
            </button>
          )}
          {children}
        </div>
      )}
    </div>
  );
}

export function EmptyState({ children }: { children?: ReactNode }) {
  return <div className="state muted">{children}</div>;
}

/** The line above a list a screen cut short; nothing when the whole list is shown. */
export function ListLimitNote({ note }: { note: string | null }) {
  if (note === null) return null;
  return (
    <p className="list-limit-note" role="note">
      {note}
    </p>
  );
}
