// The active configuration, the catalogue of presets and the dialog that
// applies one after the owner signs in. The owner's user name and password
// live only in the dialog's fields until submission and in the one call that
// uses them: the form is emptied as the request starts, whatever its outcome.
import { useEffect, useRef, useState, type FormEvent, type SyntheticEvent } from "react";
import type { OwnerCredentials } from "../../client/records";
import { listLimitNote } from "../shared/displayLimits/displayLimits";
import { OperatorIcon } from "../../shell/navigation/icons";
import { PanelTitle } from "../../shell/PanelTitle";
import { ListLimitNote } from "../../shell/stateViews";
import { PresetArtwork } from "../shared/presets/PresetArtwork";
import { countText, type PresetCard } from "../shared/presets/presetCard";
import { PRESETS_NOUN, canSelect, cardFace, isEligible, type CatalogueState } from "./presetCatalogueLogic";

export interface PresetCatalogueProps {
  variant: string;
  presets: PresetCard[];
  /** How many presets the controller reported, when more than `presets` holds. */
  total?: number;
  activePreset: PresetCard | null;
  status: string | null;
  loading?: boolean;
  accessMessage: string;
  activation: { pendingId: string | null };
  onActivate?: (presetId: string, credentials: OwnerCredentials) => Promise<unknown>;
}

export const NO_LONGER_ELIGIBLE = "This preset is no longer eligible for selection. Close this dialog to review the current state.";
export const ACTIVATION_FAILED = "Preset activation failed.";

export function PresetCatalogue({
  variant,
  presets,
  total,
  activePreset,
  status,
  loading = false,
  accessMessage,
  activation,
  onActivate,
}: PresetCatalogueProps) {
  const [chosen, setChosen] = useState<PresetCard | null>(null);
  const [dialogError, setDialogError] = useState<string | null>(null);
  const inFlight = useRef(false);

  const busy = activation.pendingId !== null;
  const state: CatalogueState = {
    loading,
    status,
    pendingId: activation.pendingId,
    canActivate: onActivate !== undefined,
    activeId: activePreset?.id ?? null,
  };
  const selectable = canSelect(state);
  const chosenId = chosen?.id ?? null;
  const eligible = isEligible(chosenId, presets, state);
  const showAccess = status === null && !loading && presets.some((card) => card.id !== state.activeId);
  const reported = Math.max(presets.length, total ?? 0);

  function choose(card: PresetCard) {
    setDialogError(null);
    setChosen(card);
  }

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const form = event.currentTarget;
    if (inFlight.current || busy || !eligible || !onActivate || chosenId === null) return;
    const fields = new FormData(form);
    const username = String(fields.get("username") ?? "");
    const password = String(fields.get("password") ?? "");
    if (username === "" || password === "") return;
    // The typed credentials leave the dialog now, whatever the outcome.
    form.reset();
    inFlight.current = true;
    setDialogError(null);
    try {
      await onActivate(chosenId, { username, password });
      setChosen(null);
    } catch (error) {
      setDialogError(error instanceof Error ? error.message : ACTIVATION_FAILED);
    } finally {
      inFlight.current = false;
    }
  }

  return (
    <div className="od-presets-layout" data-preset-variant={variant}>
      <section className="od-panel od-active-preset" aria-labelledby="active-preset-title">
        <PanelTitle
          id="active-preset-title"
          title="ACTIVE CONFIGURATION"
          state={activePreset ? "ACTIVE" : loading ? "LOADING" : "UNAVAILABLE"}
        />
        <div className="od-active-preset-body">
          <div className="od-active-preset-art">
            <PresetArtwork preset={activePreset} />
          </div>
          <div>
            <strong>{activePreset ? activePreset.name : loading ? "Loading active preset…" : "No active preset reported"}</strong>
            <p>
              {activePreset
                ? `${activePreset.fishName} / ${activePreset.plantName}`
                : (status ?? (loading ? null : "The controller did not identify an active preset."))}
            </p>
          </div>
        </div>
      </section>

      <section className="od-preset-catalogue" aria-labelledby="preset-catalogue-title" aria-busy={loading || busy}>
        <PanelTitle
          id="preset-catalogue-title"
          title="AVAILABLE PRESETS"
          note={!loading && status === null ? `${reported} reported` : undefined}
        />
        {status !== null ? (
          <p className="od-preset-error" role="alert">
            {status}
          </p>
        ) : null}
        {showAccess ? <p className="od-preset-access">{accessMessage}</p> : null}
        <ListLimitNote note={listLimitNote({ shown: presets, total: reported }, PRESETS_NOUN)} />
        {presets.length > 0 ? (
          <div className="od-preset-grid">
            {presets.map((card) => {
              const face = cardFace(card, state);
              const active = card.id === state.activeId;
              return (
                <article key={card.id} className={active ? "od-preset-card active" : "od-preset-card"}>
                  <div className="od-preset-card-art">
                    <PresetArtwork preset={card} />
                    <span className="od-preset-badge">{face.badge}</span>
                  </div>
                  <div className="od-preset-card-copy">
                    <h3 title={card.name}>{card.name}</h3>
                    <p>
                      {card.fishName} / {card.plantName}
                    </p>
                    <dl>
                      <div>
                        <dt>Targets</dt>
                        <dd>{countText(card.targetCount)}</dd>
                      </div>
                      <div>
                        <dt>Rules</dt>
                        <dd>{countText(card.ruleCount)}</dd>
                      </div>
                      <div>
                        <dt>Feed schedules</dt>
                        <dd>{countText(card.feederScheduleCount)}</dd>
                      </div>
                    </dl>
                    <button
                      type="button"
                      className="od-preset-select"
                      disabled={!face.enabled || !selectable || busy}
                      onClick={() => choose(card)}
                    >
                      {face.button}
                    </button>
                  </div>
                </article>
              );
            })}
          </div>
        ) : status === null ? (
          <div className="od-sensor-grid-empty" role="status">
            <OperatorIcon name="preset" size={30} />
            <strong>{loading ? "Loading preset catalogue…" : "No presets available"}</strong>
          </div>
        ) : null}
      </section>

      {chosen !== null ? (
        <PresetConfirmDialog
          title={`Apply ${chosen.name}?`}
          busy={busy}
          eligible={eligible}
          error={dialogError}
          inFlight={inFlight}
          onClosed={() => setChosen(null)}
          onSubmit={submit}
        />
      ) : null}
    </div>
  );
}

interface DialogProps {
  title: string;
  busy: boolean;
  eligible: boolean;
  error: string | null;
  inFlight: { current: boolean };
  onClosed: () => void;
  onSubmit: (event: FormEvent<HTMLFormElement>) => void;
}

/** Opened as a modal as soon as it is shown; any way of closing it clears the choice. */
function PresetConfirmDialog({ title, busy, eligible, error, inFlight, onClosed, onSubmit }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog || dialog.open) return;
    if (typeof dialog.showModal === "function") dialog.showModal();
    else dialog.setAttribute("open", "");
  }, []);

  function close() {
    const dialog = ref.current;
    if (dialog && typeof dialog.close === "function" && dialog.open) dialog.close();
    else onClosed();
  }

  function refuseEscapeWhileSending(event: SyntheticEvent<HTMLDialogElement>) {
    if (inFlight.current || busy) event.preventDefault();
  }

  return (
    <dialog
      ref={ref}
      className="od-confirm-dialog"
      aria-labelledby="preset-confirm-title"
      aria-describedby="preset-confirm-detail"
      onCancel={refuseEscapeWhileSending}
      onClose={onClosed}
    >
      <h2 id="preset-confirm-title">{title}</h2>
      <p id="preset-confirm-detail">Sensor targets, automation rules, schedules, and feeder configuration may change.</p>
      <form className="od-preset-confirm-form" onSubmit={onSubmit}>
        <fieldset className="od-preset-owner-fields" disabled={busy}>
          <legend>Owner sign-in</legend>
          <label>
            Username
            <input name="username" autoComplete="username" required />
          </label>
          <label>
            Password
            <input name="password" type="password" autoComplete="current-password" required />
          </label>
        </fieldset>
        {error !== null ? (
          <p className="od-preset-error" role="alert">
            {error}
          </p>
        ) : null}
        {!eligible ? <p role="status">{NO_LONGER_ELIGIBLE}</p> : null}
        <div className="od-preset-confirm-actions">
          <button type="button" disabled={busy} onClick={close}>
            CANCEL
          </button>
          <button type="submit" className="primary" disabled={busy || !eligible}>
            {busy ? "APPLYING…" : "CONFIRM & APPLY"}
          </button>
        </div>
      </form>
    </dialog>
  );
}
