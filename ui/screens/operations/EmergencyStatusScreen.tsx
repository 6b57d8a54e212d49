// Filled in by the Emergency Status screen's own work; the route and page frame are in place.
export function EmergencyStatusScreen() {
  return (
    <section className="operator-screen" aria-labelledby="emergency-status-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="emergency-status-title">Emergency Status</h1>
        </div>
      </header>
    </section>
  );
}
