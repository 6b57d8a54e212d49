import "./pairing.css";

// The unpaired console. The PIN form and controller detection fill the
// layout; the frame (header, title, footer) is the screen's own.
export function PairingScreen() {
  return (
    <main className="desktop-pairing" aria-labelledby="desktop-pairing-title">
      <header className="dp-header">
        <div className="dp-brand">
          <img src="/kestrelvane-icon.svg" width={32} height={32} alt="" />
          <span className="dp-lockup">
            KESTREL<span>VANE</span>
          </span>
        </div>
        <span className="dp-platform">Windows Desktop</span>
      </header>
      <div className="dp-layout">
        <section className="dp-introduction">
          <h1 id="desktop-pairing-title">
            CONNECT
            <br /> THIS DESKTOP
            <span aria-hidden="true">.</span>
          </h1>
        </section>
      </div>
      <footer className="dp-footer" />
    </main>
  );
}
