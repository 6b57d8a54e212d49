// The desktop dashboard. Its root is the target of the shell's skip link and
// carries the marker on which the shell's full-height layout keys.
export function DashboardScreen() {
  return (
    <div id="operator-dashboard" className="od-dashboard" data-active-view="dashboard">
      <h1 className="od-visually-hidden">Dashboard</h1>
    </div>
  );
}
