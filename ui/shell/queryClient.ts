import { QueryClient } from "@tanstack/react-query";

// The page's one data-query cache. A failed query is retried once and a
// result stays fresh for two seconds unless a query says otherwise. Each
// answer replaces the data as a whole: comparing it member by member with
// the last one, to keep unchanged parts, walks every item of a list of
// hundreds of thousands in one go on the page's thread.
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      retry: 1,
      staleTime: 2_000,
      structuralSharing: false,
    },
  },
});
