// Filled in by the Data & Logs screen's own work; the route and page frame are in place.
export function DataLogsScreen() {
  return (
    <section className="operator-screen" aria-labelledby="data-logs-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="data-logs-title">Data &amp; Logs</h1>
        </div>
      </header>
    </section>
  );
}
