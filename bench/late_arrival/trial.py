# One trial of how late a request given up on can still reach its server.
#
#   trial.py CLIENT SERVER RESTORE [WATCH]
#     CLIENT   close | reset (socket_client.py) or page (page_client.py, needs a display)
#     SERVER   http1 | http2
#     RESTORE  seconds after the request was sent at which the link comes back
#     WATCH    seconds after the request was sent to watch for it (default RESTORE + 150)
#   RTO_MIN=385ms in the environment raises the client's floor for the
#   retransmission time-out, as a slower link would.
#
# The client, a router and the server each get a network namespace of their
# own (named after this process), joined by veth pairs. The router blackholes
# everything between client and server (blackhole routes: silent drops, no
# ICMP, no change of carrier at either end) from just before the request is
# written until RESTORE seconds after it was sent. A page sends its POST on a
# connection of its own, opened only once it is asked to: until the router's
# blackhole is in place, the server's end of its link drops every packet over
# 1000 bytes (silently, as a veth does) while the server announces the usual
# segment size, so that connection and its handshake pass and the padded
# request does not; once the server has seen the connection (or, over HTTP/2,
# the request's head), the router's blackhole takes over. Prints one line:
# when the client gave up, and when the server got the POST whole, counted
# from its sending; and the client's sockets two seconds after it gave up.
import os
import signal
import subprocess
import sys
import tempfile
import time

client, server_kind, restore = sys.argv[1], sys.argv[2], float(sys.argv[3])
watch = float(sys.argv[4]) if len(sys.argv) > 4 else restore + 150
here = os.path.dirname(os.path.abspath(__file__))
tag = f"la{os.getpid()}"
C, R, S = f"{tag}-client", f"{tag}-router", f"{tag}-server"
work = tempfile.mkdtemp(prefix="late-arrival-")
log = os.path.join(work, "server.log")
cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")


def sh(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def setup():
    for ns in (C, R, S):
        sh("ip", "netns", "add", ns)
    sh("ip", "link", "add", "c0", "netns", C, "type", "veth", "peer", "name", "r0", "netns", R)
    sh("ip", "link", "add", "s0", "netns", S, "type", "veth", "peer", "name", "r1", "netns", R)
    sh("ip", "-n", C, "addr", "add", "10.91.1.1/24", "dev", "c0")
    sh("ip", "-n", R, "addr", "add", "10.91.1.2/24", "dev", "r0")
    sh("ip", "-n", R, "addr", "add", "10.91.2.2/24", "dev", "r1")
    sh("ip", "-n", S, "addr", "add", "10.91.2.1/24", "dev", "s0")
    for ns, links in ((C, ["lo", "c0"]), (R, ["lo", "r0", "r1"]), (S, ["lo", "s0"])):
        for link in links:
            sh("ip", "-n", ns, "link", "set", link, "up")
    rto_min = os.environ.get("RTO_MIN")
    sh("ip", "-n", C, "route", "add", "default", "via", "10.91.1.2", *(["rto_min", rto_min] if rto_min else []))
    sh("ip", "-n", S, "route", "add", "default", "via", "10.91.2.2")
    sh("ip", "netns", "exec", R, "sysctl", "-qw", "net.ipv4.ip_forward=1")
    if client == "page":
        sh("ip", "-n", S, "link", "set", "s0", "mtu", "1000")
        sh("ip", "-n", S, "route", "replace", "default", "via", "10.91.2.2", "advmss", "1460")


def blackhole(on):
    verb = "add" if on else "del"
    sh("ip", "-n", R, "route", verb, "blackhole", "10.91.2.1/32")
    sh("ip", "-n", R, "route", verb, "blackhole", "10.91.1.1/32")


def marks():
    return sum(1 for line in open(log) if line.startswith(("CONNECTED", "HEAD")))


processes = []
try:
    sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
       "-subj", "/CN=controller", "-addext", "subjectAltName=IP:10.91.2.1")
    setup()
    open(log, "w").close()
    server = (["node", f"{here}/server_http2.mjs"] if server_kind == "http2" else ["python3", f"{here}/server_http1.py"])
    processes.append(subprocess.Popen(["ip", "netns", "exec", S, *server, log, cert, key], stderr=subprocess.DEVNULL,
                                      start_new_session=True))
    while "LISTENING" not in open(log).read():
        time.sleep(0.1)
    command = ["/usr/bin/python3", f"{here}/page_client.py"] if client == "page" else [
        "python3", f"{here}/socket_client.py", client]
    process = subprocess.Popen(["ip", "netns", "exec", C, *command], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    processes.append(process)
    assert process.stdout.readline().startswith("READY")
    if client != "page":
        blackhole(True)
    seen = marks()
    process.stdin.write("GO\n")
    process.stdin.flush()
    sent = float(process.stdout.readline().split()[1])
    if client == "page":
        while marks() == seen:
            time.sleep(0.05)
        blackhole(True)
        sh("ip", "-n", S, "link", "set", "s0", "mtu", "1500")
    gave_up = process.stdout.readline().split()
    time.sleep(2)
    sockets = subprocess.run(["ip", "netns", "exec", C, "ss", "-tno", "dst", "10.91.2.1"], capture_output=True,
                             text=True).stdout.splitlines()[1:]
    time.sleep(max(0.0, sent + restore - time.monotonic()))
    blackhole(False)
    arrived = None
    while arrived is None and time.monotonic() < sent + watch:
        for line in open(log):
            if line.startswith("ARRIVED") and " POST " in line:
                arrived = float(line.split()[1]) - sent
        time.sleep(0.2)
    print(f"{client} {server_kind} rto_min={os.environ.get('RTO_MIN', '-')} restore={restore:.0f}s "
          f"{gave_up[0].lower()}={float(gave_up[1]) - sent:.1f}s "
          f"arrived={'never (watched %.0fs)' % watch if arrived is None else '%.1fs' % arrived} "
          f"sockets: {' | '.join(' '.join(line.split()[:5]) for line in sockets)}", flush=True)
finally:
    for process in processes:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for ns in (C, R, S):
        subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
