import type { ReactNode } from "react";

export interface PanelHeadingProps {
  title: string;
  /** The heading's id, for a panel that names itself by it (`aria-labelledby`). */
  id?: string;
  /** The small capitals at the heading's right: what the panel shows, or its state. */
  note?: string;
  noteClassName?: string;
  /** A control at the heading's right, after the note if there is one. */
  children?: ReactNode;
}

/** The title bar of an operator panel, drawn the same on every screen that has panels. */
export function PanelHeading({ title, id, note, noteClassName, children }: PanelHeadingProps) {
  return (
    <div className="operator-panel-heading">
      <h2 id={id}>{title}</h2>
      {note !== undefined && <span className={noteClassName}>{note}</span>}
      {children}
    </div>
  );
}
