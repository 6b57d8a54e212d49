// Filled in by the Fish Tank screen's own work; the route and page frame are in place.
export function CameraScreen() {
  return (
    <section className="operator-screen" aria-labelledby="camera-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="camera-title">Fish Tank</h1>
        </div>
      </header>
    </section>
  );
}
