// Filled in by the Feeder screen's own work; the route and page frame are in place.
export function FeederScreen() {
  return (
    <section className="operator-screen" aria-labelledby="feeder-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="feeder-title">Feeder</h1>
        </div>
      </header>
    </section>
  );
}
