# Gives up on a request the way a transport does at the socket: the request
# written, then after 10 s the socket closed, the ordinary way ("close") or
# with a zero linger ("reset").
#   socket_client.py close|reset     (reads a line on stdin before sending)
import socket
import ssl
import struct
import sys
import time

mode = sys.argv[1]
raw = socket.create_connection(("10.91.2.1", 8443))
raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
stream = context.wrap_socket(raw)
# The server's session tickets are read, as a client waiting for its answer
# reads them: left unread, they would turn the close into a reset anyway.
time.sleep(0.3)
stream.setblocking(False)
try:
    stream.recv(1)
except ssl.SSLWantReadError:
    pass
stream.setblocking(True)
print("READY", flush=True)
sys.stdin.readline()
body = b'{"grams":5,"expectedRevision":1}'
stream.sendall(b"POST /api/v1/feeder/feed-now HTTP/1.1\r\nHost: 10.91.2.1:8443\r\n"
               b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
print(f"SENT {time.monotonic():.3f}", flush=True)
time.sleep(10)
if mode == "reset":
    stream.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
stream.close()
print(f"GAVE_UP {time.monotonic():.3f}", flush=True)
time.sleep(1_000_000)
