// Filled in by the Alerts screen's own work; the route and page frame are in place.
export function AlertsScreen() {
  return (
    <section className="operator-screen" aria-labelledby="alerts-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="alerts-title">Alerts</h1>
        </div>
      </header>
    </section>
  );
}
