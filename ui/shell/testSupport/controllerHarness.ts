// The connection controller in a fake world under fake timers, shared by the
// tests of its steps: no page, no network, every race played in a chosen
// order. The world and the controller of the running test are live exports.
import { afterEach, beforeEach, expect, vi } from "vitest";
import type { ConnectionController, ConnectionSnapshot } from "../connection/connectionController";
import type { ConnectionPhase } from "../connection/connectionState";
import { FakeWorld, storedSession, type FakeClient } from "./connectionWorld";

export const LOCAL = "https://192.168.100.155:8443";
export const HOUR = 3_600_000;
export const MINUTE = 60_000;

export let world: FakeWorld;
export let controller: ConnectionController;
/** The phases the record went through, without repeats. */
export let phases: ConnectionPhase[];

/** Gives every test of the calling file a fresh world on a fixed clock, and stops its controller after. */
export function useControllerHarness(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.UTC(2026, 11, 13, 8, 0, 0));
    world = new FakeWorld();
    phases = [];
  });

  afterEach(() => {
    controller?.stop();
    vi.useRealTimers();
  });
}

/** A new world for the rest of the test (a second start). */
export function freshWorld(): FakeWorld {
  world = new FakeWorld();
  return world;
}

/** A controller in the world, not started. */
export function freshController(): ConnectionController {
  controller = world.controllerFor();
  return controller;
}

export function snapshot(): ConnectionSnapshot {
  return controller.getSnapshot();
}

export function record() {
  return snapshot().connection;
}

/** Lets every queued promise callback run (the steps wait on nothing else). */
export async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

export async function start(): Promise<void> {
  controller = world.controllerFor();
  controller.subscribe(() => {
    const phase = controller.getSnapshot().connection.phase;
    if (phases.at(-1) !== phase) phases.push(phase);
  });
  controller.start();
  await settle();
  expect(snapshot().booting).toBe(false);
}

/** A console already connected with a stored session at an endpoint. */
export async function connectedAt(endpoint: string, lifetimeMs = HOUR, fields = {}): Promise<void> {
  world.serve(endpoint);
  await world.store.write(storedSession(endpoint, lifetimeMs, fields));
  await start();
  expect(record().phase).toBe("CONNECTED");
}

export function service(): FakeClient {
  return snapshot().service as unknown as FakeClient;
}
