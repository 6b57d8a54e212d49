// Drop-in replacements for fetch and WebSocket. Calls to a controller on the
// local network over TLS travel through the native transport, which trusts
// only the controller's own certificate authority; everything else goes to the
// web view's own network stack unchanged. Callers cannot tell the two apart.
//
// One module per native operation (a request, a stream, a socket), beside
// the records they exchange with the host and the way their calls fail.
export { isNativeShell } from "../hostBridge";
export {
  ANSWER_COPY_LIMIT_MS,
  ANSWER_COPY_TIMEOUT_MESSAGE,
  AnswerCopyTimeoutError,
  nativeFetch,
  responseBytes,
  type NativeFetchHooks,
} from "./httpsRequest";
export { readRequestClock, type RequestClockReading } from "./requestClock";
export { STREAM_OVERFLOW_MESSAGE, STREAM_QUEUE_LIMIT_BYTES } from "./httpsStream";
export {
  MALFORMED_NATIVE_BODY_MESSAGE,
  NATIVE_REQUEST_TIMEOUT_MS,
  NULL_BODY_STATUSES,
  base64ToBytes,
  bodyBytes,
  type LocalHttpRequest,
  type LocalHttpResponse,
  type LocalHttpStreamStart,
} from "./records";
export { shouldUseNativeBridge } from "./routing";
export {
  LocalTlsTransportError,
  TLS_ERROR_CODES,
  isTlsErrorCode,
  mapNativeError,
  raceAbort,
  type LocalTransportError,
  type TlsErrorCode,
} from "./transportError";
export { nativeWebSocket, type BridgedSocket } from "./websocket";
