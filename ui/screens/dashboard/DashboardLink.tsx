import type { MouseEvent, ReactNode } from "react";

// A link that carries its real route but moves the console through the
// router, so the page is never reloaded.
export function DashboardLink({
  href,
  target,
  onNavigate,
  className,
  children,
}: {
  href: string;
  target: string;
  onNavigate: (target: string) => void;
  className?: string;
  children: ReactNode;
}) {
  function follow(event: MouseEvent<HTMLAnchorElement>) {
    // A modified click (new window, download) is left to the web view.
    if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    onNavigate(target);
  }
  return (
    <a href={href} className={className} onClick={follow}>
      {children}
    </a>
  );
}
