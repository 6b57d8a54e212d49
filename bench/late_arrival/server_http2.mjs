// The same stand-in over HTTP/2 (HTTP/1.1 still accepted), as a server in
// front of a remote controller may well speak it. Logs each connection, each
// request's head (which comes before its body) and each request whole.
//   node server_http2.mjs LOG CERT KEY
import fs from "node:fs";
import http2 from "node:http2";

const [logPath, certPath, keyPath] = process.argv.slice(2);
const log = fs.openSync(logPath, "a");
const now = () => (Number(process.hrtime.bigint()) / 1e9).toFixed(3);
const write = (line) => fs.writeSync(log, `${line}\n`);

const server = http2.createSecureServer({ cert: fs.readFileSync(certPath), key: fs.readFileSync(keyPath), allowHTTP1: true });
server.on("secureConnection", (socket) => write(`CONNECTED ${now()} ${socket.alpnProtocol}`));
server.on("stream", (_stream, headers) => write(`HEAD ${now()} ${headers[":method"]} ${headers[":path"]}`));
server.on("request", (request, response) => {
  request.on("data", () => {});
  request.on("end", () => {
    write(`ARRIVED ${now()} ${request.method} ${request.url}`);
    if (request.url === "/") {
      response.setHeader("content-type", "text/html");
      response.end("<!doctype html><title>page</title><p>page</p>");
    } else {
      response.setHeader("content-type", "application/json");
      response.end('{"ok":true}');
    }
  });
});
server.listen(8443, "10.91.2.1", () => write("LISTENING"));
