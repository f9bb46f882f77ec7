"""A stand-in for the Agones SDK server a game server talks to in its pod: a loopback HTTP
server (standard library only) answering the REST paths with JSON bodies of the SDK's shapes,
keeping one GameServer object, streaming it on /watch/gameserver as newline-delimited
{"result": ...} lines, and recording every request with its time (time.monotonic(), the same
clock as the scripted mod's Tick stamps).

Modes: "normal"; "stuck" (accepts connections and never answers); "garbage" (every answer is
not JSON, the watch stream sends a bad line and then an endless one); "huge" (every answer is
several MiB long). Below it, the helpers that run the server beside it.
"""
import copy
import json
import os
import socket
import threading
import subprocess
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import kvr_e2e


def game_server(period=1, disabled=False):
    return {
        "object_meta": {"name": "kvrdx-test-x7k2p", "namespace": "default", "uid": "1f3c-test",
                        "generation": "1", "creation_timestamp": "1766100000",
                        "annotations": {}, "labels": {}},
        "spec": {"health": {"disabled": disabled, "periodSeconds": period, "failureThreshold": 3,
                            "initialDelaySeconds": 10}},
        "status": {"state": "Scheduled", "address": "127.0.0.1",
                   "ports": [{"name": "default", "port": 7777}]},
    }


class Request:
    def __init__(self, when, method, path, body):
        self.when, self.method, self.path, self.body = when, method, path, body

    def __repr__(self):
        return "%s %s" % (self.method, self.path)


class Sidecar:
    def __init__(self, mode="normal", period=1, disabled=False, port=0):
        self.mode = mode
        self.lock = threading.Condition()
        self.requests = []
        self.gs = game_server(period, disabled)
        self.history = [self._line()]
        self.closed = False
        self.server = None
        self.stuck = None
        self.held = []
        self.open_connections = set()
        self.thread = None
        # Bound at once, so the port is ours; listening may come later (a late sidecar).
        if mode == "stuck":
            self.stuck = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.stuck.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.stuck.bind(("127.0.0.1", port))
            self.port = self.stuck.getsockname()[1]
        else:
            self.server = ThreadingHTTPServer(("127.0.0.1", port), self._handler(), bind_and_activate=False)
            self.server.daemon_threads = True
            # A client that drops its connection (the server dropping a watch) is no error here.
            self.server.handle_error = lambda request, address: None
            self.server.allow_reuse_address = True
            self.server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.server.server_bind()
            self.port = self.server.server_address[1]

    # --- running ---------------------------------------------------------------------------
    def start(self):
        if self.stuck:
            self.stuck.listen(64)
            self.thread = threading.Thread(target=self._hold, daemon=True)
        else:
            self.server.server_activate()
            self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05},
                                           daemon=True)
        self.thread.start()
        return self

    def _hold(self):
        while not self.closed:
            try:
                conn, _ = self.stuck.accept()
            except OSError:
                return
            with self.lock:
                self.requests.append(Request(time.monotonic(), "CONNECT", "", b""))
            self.held.append(conn)

    def stop(self):
        with self.lock:
            self.closed = True
            self.lock.notify_all()
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            # A killed SDK server takes its kept-alive connections along.
            with self.lock:
                connections = list(self.open_connections)
            for conn in connections:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        if self.stuck:
            self.stuck.close()
            for conn in self.held:
                conn.close()

    # --- the GameServer ----------------------------------------------------------------------
    def set_state(self, state, annotations=None):
        with self.lock:
            self.gs["status"]["state"] = state
            if annotations:
                self.gs["object_meta"]["annotations"].update(annotations)
            self.history.append(self._line())
            self.lock.notify_all()

    def _line(self):
        return json.dumps({"result": self.gs}).encode() + b"\n"

    def state(self):
        with self.lock:
            return self.gs["status"]["state"]

    def labels(self):
        with self.lock:
            return dict(self.gs["object_meta"]["labels"])

    # --- the record --------------------------------------------------------------------------
    def record(self, method=None, path=None):
        with self.lock:
            return [r for r in self.requests if (method is None or r.method == method)
                    and (path is None or r.path == path)]

    def times(self, method, path):
        return [r.when for r in self.record(method, path)]

    def wait_for(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return True
            time.sleep(0.02)
        return predicate()

    # --- the HTTP side -----------------------------------------------------------------------
    def _handler(self):
        sidecar = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                with sidecar.lock:
                    sidecar.open_connections.add(self.connection)

            def finish(self):
                with sidecar.lock:
                    sidecar.open_connections.discard(self.connection)
                try:
                    super().finish()
                except OSError:
                    pass

            def _body(self):
                length = int(self.headers.get("Content-Length") or 0)
                return self.rfile.read(length) if length else b""

            def _note(self, body):
                with sidecar.lock:
                    sidecar.requests.append(Request(time.monotonic(), self.command, self.path, body))

            def _reply(self, payload, status=200):
                if sidecar.mode == "garbage":
                    data = b"<html>\x00\xff not json"
                elif sidecar.mode == "huge":
                    data = b'{"pad":"' + b"x" * (6 * 1024 * 1024) + b'"}'
                else:
                    data = json.dumps(payload).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                try:
                    self.wfile.write(data)
                except OSError:
                    pass

            def do_GET(self):
                self._note(b"")
                if self.path == "/gameserver":
                    with sidecar.lock:
                        gs = copy.deepcopy(sidecar.gs)
                    self._reply(gs)
                elif self.path == "/watch/gameserver":
                    self._watch()
                else:
                    self._reply({"error": "Not Found", "code": 5}, 404)

            def _watch(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                try:
                    if sidecar.mode == "garbage":
                        self.wfile.write(b"this is not json\n")
                        self.wfile.flush()
                        # A line that never ends.
                        chunk = b"x" * 65536
                        for _ in range(64):
                            self.wfile.write(chunk)
                        return
                    if sidecar.mode == "huge":
                        self.wfile.write(b'{"result":{"pad":"' + b"y" * (3 * 1024 * 1024) + b'"}}\n')
                        return
                    # The current object first, then every change in order, none folded.
                    with sidecar.lock:
                        sent = len(sidecar.history) - 1
                    while True:
                        with sidecar.lock:
                            while sent == len(sidecar.history) and not sidecar.closed:
                                sidecar.lock.wait(0.2)
                            if sidecar.closed:
                                return
                            lines = sidecar.history[sent:]
                            sent = len(sidecar.history)
                        self.wfile.write(b"".join(lines))
                        self.wfile.flush()
                except OSError:
                    return

            def do_POST(self):
                body = self._body()
                self._note(body)
                if self.path == "/ready":
                    # Ready on an allocated server returns it to the pool, as Agones does.
                    sidecar.set_state("Ready")
                    self._reply({})
                elif self.path == "/health":
                    self._reply({})
                elif self.path == "/shutdown":
                    sidecar.set_state("Shutdown")
                    self._reply({})
                else:
                    self._reply({"error": "Not Found", "code": 5}, 404)

            def do_PUT(self):
                body = self._body()
                self._note(body)
                if self.path == "/metadata/label":
                    try:
                        kv = json.loads(body)
                        with sidecar.lock:
                            sidecar.gs["object_meta"]["labels"]["agones.dev/sdk-" + kv["key"]] = kv["value"]
                            sidecar.history.append(sidecar._line())
                            sidecar.lock.notify_all()
                        self._reply({})
                    except (ValueError, KeyError, TypeError):
                        self._reply({"error": "bad label", "code": 3}, 400)
                else:
                    self._reply({"error": "Not Found", "code": 5}, 404)

        return Handler


# --- Running the server beside it ---------------------------------------------------------
def log_texts(install):
    return [t.decode("utf-8", "replace") for t in
            kvr_e2e.read_server_log(os.path.join(install.base, "logs", "server.log"))[1]]


def agones_lines(install, fragment):
    return [t for t in log_texts(install) if t.startswith("Agones: ") and fragment in t]


def start_server(install, port, *switches, mod_options=()):
    env = dict(os.environ)
    if port is not None:
        env["AGONES_SDK_HTTP_PORT"] = str(port)
    else:
        env.pop("AGONES_SDK_HTTP_PORT", None)
    return subprocess.Popen(install.argv("-n", *switches, mod_options=mod_options), cwd=install.base, env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def quit_server(proc, timeout=30):
    out = proc.communicate(b"quit\n", timeout=timeout)[0].decode("utf-8", "replace")
    return proc.returncode, out


def run_case(body):
    install = kvr_e2e.Install()
    procs = []
    try:
        body(install, procs)
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        install.remove()
