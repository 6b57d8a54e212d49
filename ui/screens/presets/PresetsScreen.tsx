// Filled in by the Presets screen's own work; the route and page frame are in place.
export function PresetsScreen() {
  return (
    <section className="operator-screen" aria-labelledby="presets-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="presets-title">Presets</h1>
        </div>
      </header>
    </section>
  );
}
