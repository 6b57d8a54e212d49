// Opens the camera with its six-digit access PIN. The PIN is cleared after
// every attempt; the controller client keeps the access it grants.
import { type FormEvent, useState } from "react";
import { useApp } from "../../shell/appContext";
import { useCameraStatus } from "../../shell/queries";

export const CAMERA_PIN_LENGTH = 6;
export const UNLOCK_UNAVAILABLE_MESSAGE = "Camera unlock is unavailable.";
export const UNLOCK_DENIED_MESSAGE = "Camera unlock denied.";

/** Keeps only the digits of a typed PIN, at most six of them. */
export function cameraPinText(typed: string): string {
  return typed.replace(/[^0-9]/g, "").slice(0, CAMERA_PIN_LENGTH);
}

export function CameraUnlockForm() {
  const { service } = useApp();
  const { refetch } = useCameraStatus();
  const [pin, setPin] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy || pin.length !== CAMERA_PIN_LENGTH) return;
    setBusy(true);
    setError(null);
    try {
      let unlocked = false;
      try {
        if (!service) throw new Error(UNLOCK_UNAVAILABLE_MESSAGE);
        await service.unlockCamera(pin);
        unlocked = true;
      } catch (failure) {
        setPin("");
        setError(failure instanceof Error ? failure.message : UNLOCK_DENIED_MESSAGE);
      }
      if (unlocked) {
        setPin("");
        // A failing refetch shows as the status query's own error, not here.
        await refetch().catch(() => undefined);
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="operator-panel camera-unlock" onSubmit={submit}>
      <h2>OPEN CAMERA</h2>
      <label>
        CAMERA ACCESS PIN
        <input
          aria-label="Camera access PIN"
          type="password"
          inputMode="numeric"
          autoComplete="off"
          maxLength={CAMERA_PIN_LENGTH}
          value={pin}
          onChange={(event) => setPin(cameraPinText(event.target.value))}
        />
      </label>
      <button type="submit" className="primary" disabled={busy || pin.length !== CAMERA_PIN_LENGTH}>
        {busy ? "UNLOCKING…" : "UNLOCK CAMERA"}
      </button>
      {error !== null && <p role="alert">{error}</p>}
    </form>
  );
}
