// Polls the feeder status with one request in flight at a time: the next
// request goes out a fixed time after the previous answer settled, success or
// failure. Stopping cancels the timer and drops an answer still on its way.
export interface StatusPoller {
  stop(): void;
}

export function startStatusPoller<T>(options: {
  fetch: () => Promise<T>;
  intervalMs: number;
  onStatus: (status: T) => void;
  onError: (error: unknown) => void;
}): StatusPoller {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  async function poll(): Promise<void> {
    timer = undefined;
    try {
      const status = await options.fetch();
      if (!stopped) options.onStatus(status);
    } catch (error) {
      if (!stopped) options.onError(error);
    }
    if (!stopped) timer = setTimeout(() => void poll(), options.intervalMs);
  }

  void poll();
  return {
    stop() {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
    },
  };
}
