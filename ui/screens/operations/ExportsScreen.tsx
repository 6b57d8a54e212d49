// Filled in by the Exports screen's own work; the route and page frame are in place.
export function ExportsScreen() {
  return (
    <section className="operator-screen" aria-labelledby="exports-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="exports-title">Exports</h1>
        </div>
      </header>
    </section>
  );
}
