import type { ReactNode } from "react";

export interface PanelTitleProps {
  /** The heading's id, by which the panel names itself (`aria-labelledby`). */
  id: string;
  title: ReactNode;
  /** The panel's state word at the right, muted (a `span`). */
  state?: ReactNode;
  /** A small muted note at the right: what the panel shows. */
  note?: ReactNode;
  /** Anything else at the right, after the state and the note: a tag, a control. */
  children?: ReactNode;
}

/**
 * The title row of a dashboard panel (`od-panel`): the heading at the left,
 * its state word, note or tag at the right. A screen's operator panels
 * (`operator-panel`) take `PanelHeading` instead.
 */
export function PanelTitle({ id, title, state, note, children }: PanelTitleProps) {
  return (
    <div className="od-panel-title">
      <h2 id={id}>{title}</h2>
      {state !== undefined && <span>{state}</span>}
      {note !== undefined && <small>{note}</small>}
      {children}
    </div>
  );
}
