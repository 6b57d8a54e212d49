import { QueryClient } from "@tanstack/react-query";

// The page's one data-query cache. A failed query is retried once and a
// result stays fresh for two seconds unless a query says otherwise.
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      retry: 1,
      staleTime: 2_000,
    },
  },
});
