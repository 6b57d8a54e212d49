import type { MouseEvent, ReactNode } from "react";

// A link that carries its real route but moves the console through the
// router, so the page is never reloaded and no second window is opened.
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
    event.preventDefault();
    onNavigate(target);
  }
  return (
    <a href={href} className={className} onClick={follow}>
      {children}
    </a>
  );
}
