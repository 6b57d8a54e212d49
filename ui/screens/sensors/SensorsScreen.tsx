// Filled in by the Sensors screen's own work; the route and page frame are in place.
export function SensorsScreen() {
  return (
    <section className="operator-screen" aria-labelledby="sensors-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="sensors-title">Sensors</h1>
        </div>
      </header>
    </section>
  );
}
