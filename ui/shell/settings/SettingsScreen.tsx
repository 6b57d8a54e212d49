// Filled in by the Settings screen's own work; the route and page frame are in place.
export function SettingsScreen() {
  return (
    <section className="operator-screen" aria-labelledby="settings-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="settings-title">Settings</h1>
        </div>
      </header>
    </section>
  );
}
