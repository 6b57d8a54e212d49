// Renders data hooks inside a query cache and an application context that a
// test sets up directly.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { AppContext, type AppContextValue } from "../appContext";

export interface TestConnection {
  mode: string;
  phase: string;
  endpoint: string | null;
}

export const LOCAL_CONNECTED: TestConnection = { mode: "LOCAL", phase: "CONNECTED", endpoint: "https://10.42.0.1:8443" };

export function testQueryClient(): QueryClient {
  // The page's defaults: one retry, fresh for two seconds.
  return new QueryClient({ defaultOptions: { queries: { retry: 1, retryDelay: 0, staleTime: 2_000 } } });
}

export function contextValue(service: unknown, connection: TestConnection): AppContextValue {
  return {
    service,
    connection: { lastConnectedAt: null, detail: "", ...connection },
    booting: false,
    sessionValidated: service !== null,
    realtimeStatus: "IDLE",
  } as unknown as AppContextValue;
}

/** renderHook with props {service, connection} that a test can change by rerender. */
export function renderWithApp<T>(
  hook: () => T,
  initial: { service: unknown; connection?: TestConnection },
  client: QueryClient = testQueryClient(),
) {
  const props = { service: initial.service, connection: initial.connection ?? LOCAL_CONNECTED };
  let current = props;
  const Wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <AppContext.Provider value={contextValue(current.service, current.connection)}>{children}</AppContext.Provider>
    </QueryClientProvider>
  );
  const rendered = renderHook(hook, { wrapper: Wrapper });
  return {
    ...rendered,
    client,
    setApp(next: Partial<typeof props>) {
      current = { ...current, ...next };
      rendered.rerender();
    },
  };
}
