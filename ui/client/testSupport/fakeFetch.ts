// A stand-in for the web view's fetch: answers by method and path and records
// every request, so tests can check what the client sent.
import { vi } from "vitest";

export interface RecordedRequest {
  method: string;
  url: string;
  path: string;
  headers: Record<string, string>;
  body: string | undefined;
  init: RequestInit;
}

export type Handler = (request: RecordedRequest) => Response | Promise<Response>;

export interface FakeFetch {
  requests: RecordedRequest[];
  on(method: string, path: string, handler: Handler): void;
  on(method: string, path: string, body: unknown): void;
}

/** A JSON answer. */
export function json(body: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), {
    status,
    statusText: STATUS_TEXTS[status] ?? "",
    headers: { "content-type": "application/json", ...headers },
  });
}

export const STATUS_TEXTS: Record<number, string> = {
  200: "OK",
  201: "Created",
  204: "No Content",
  401: "Unauthorized",
  404: "Not Found",
  423: "Locked",
  502: "Bad Gateway",
};

/** Sets members a constructed response cannot take in its constructor. */
export function withMeta(response: Response, meta: { url?: string; redirected?: boolean }): Response {
  if (meta.url !== undefined) Object.defineProperty(response, "url", { value: meta.url });
  if (meta.redirected !== undefined) Object.defineProperty(response, "redirected", { value: meta.redirected });
  return response;
}

/** Replaces the global fetch; undo with vi.unstubAllGlobals(). */
export function installFakeFetch(): FakeFetch {
  const routes = new Map<string, Handler>();
  const requests: RecordedRequest[] = [];
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    const parsed = new URL(url);
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => {
      headers[name] = value;
    });
    const request: RecordedRequest = {
      method: init.method ?? "GET",
      url,
      path: parsed.pathname + parsed.search,
      headers,
      body: typeof init.body === "string" ? init.body : undefined,
      init,
    };
    requests.push(request);
    const handler = routes.get(`${request.method} ${parsed.pathname}`) ?? routes.get(`${request.method} ${request.path}`);
    if (!handler) return json({ code: "NOT_FOUND", detail: "No route." }, 404);
    const response = await handler(request);
    if (!response.url) Object.defineProperty(response, "url", { value: url });
    return response;
  });
  return {
    requests,
    on(method: string, path: string, handler: unknown) {
      routes.set(`${method} ${path}`, typeof handler === "function" ? (handler as Handler) : () => json(handler));
    },
  };
}
