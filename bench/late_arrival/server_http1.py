# A controller stand-in over HTTP/1.1 that logs when each connection is made
# and when each request has arrived whole (monotonic seconds, the clock every
# namespace shares).
#   server_http1.py LOG CERT KEY
import http.server
import ssl
import sys
import time

log = open(sys.argv[1], "a", buffering=1)
PAGE = b"<!doctype html><title>page</title><p>page</p>"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, media_type):
        self.send_response(200)
        self.send_header("Content-Type", media_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        log.write(f"ARRIVED {time.monotonic():.3f} GET {self.path}\n")
        if self.path == "/":
            self.answer(PAGE, "text/html")
        else:
            self.answer(b"{}", "application/json")

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        log.write(f"ARRIVED {time.monotonic():.3f} POST {self.path}\n")
        self.answer(b'{"ok":true}', "application/json")


class Server(http.server.ThreadingHTTPServer):
    def process_request(self, request, address):
        log.write(f"CONNECTED {time.monotonic():.3f}\n")
        super().process_request(request, address)


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server = Server(("10.91.2.1", 8443), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
log.write("LISTENING\n")
server.serve_forever()
