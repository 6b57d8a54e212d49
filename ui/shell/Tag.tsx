import type { ReactNode } from "react";

/** What a tag's colour says: live (positive), a warning (yellow), an alarm (red), or unavailable (faint). */
export type TagTone = "live" | "warning" | "alarm" | "unavailable";

export interface TagProps {
  tone?: TagTone;
  /** A screen's own name for this tag (`operator-state` for a page heading's state badge). */
  className?: string;
  children: ReactNode;
}

/**
 * The small bordered label in capitals: a page heading's state badge, a
 * list row's kind or severity, a form's mode, a panel's state. One look on
 * every screen; the tone alone colours it.
 */
export function Tag({ tone, className, children }: TagProps) {
  const classes = ["tag", className, tone && `is-${tone}`].filter(Boolean).join(" ");
  return <span className={classes}>{children}</span>;
}
