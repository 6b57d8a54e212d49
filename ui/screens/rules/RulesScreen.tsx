// Filled in by the Rules screen's own work; the route and page frame are in place.
export function RulesScreen() {
  return (
    <section className="operator-screen" aria-labelledby="rules-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="rules-title">Rules</h1>
        </div>
      </header>
    </section>
  );
}
