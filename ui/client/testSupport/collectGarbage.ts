// Collects the test process's garbage and lets the finalization callbacks of
// what was collected run, so that counts of what is still alive can be read.
// The test process runs with the collector exposed (--expose-gc).
export async function collectGarbage(): Promise<void> {
  const gc = (globalThis as { gc?: () => void }).gc;
  if (typeof gc !== "function") throw new Error("the test process runs without --expose-gc");
  for (let round = 0; round < 3; round += 1) {
    gc();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}
