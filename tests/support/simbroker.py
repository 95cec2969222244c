#!/usr/bin/env python3
"""Starts the Linux provider simulator for tests that run under Wine.

A Windows test cannot start a Linux program itself, so it asks this broker on loopback:
  POST /start        body: JSON list of the simulator's arguments; Windows paths (Z:/...)
                     are turned into the Linux paths Wine maps them from. Answers the
                     simulator's LISTENING line, then a blank, then the simulator's id.
  POST /stop/<id>    SIGTERM, then SIGKILL after 5 s; waits for the exit
  POST /kill/<id>    SIGKILL; waits for the exit
  GET  /running/<id> "1" while the simulator runs, else "0"
  POST /run          body: {"argv": [...], "cwd": "...", "timeout": ms, "stdin": base64}: runs a Linux
                     program (sqlite3, python3) to its end; answers {"finished", "code",
                     "out", "err"} with both outputs in base64
Writes its port to --port-file once it listens; every simulator it started dies with it.
"""
import argparse
import base64
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DRIVE = re.compile(r"^([A-Za-z]):[\\/]")
LISTENING = re.compile(r"^LISTENING http=\d+ https=-?\d+")


def unix_path(arg):
    """Z: is the Linux root under Wine, C: the prefix's drive_c."""
    m = DRIVE.match(arg)
    if not m:
        return arg
    rest = arg[3:].replace("\\", "/")
    if m.group(1) in "Zz":
        return "/" + rest
    if m.group(1) in "Cc":
        return os.path.join(os.environ["WINEPREFIX"], "drive_c", rest)
    return arg


class Broker:
    def __init__(self, sim):
        self.sim = sim
        self.lock = threading.Lock()
        self.procs = {}
        self.next_id = 1

    def start(self, args):
        proc = subprocess.Popen([self.sim] + [unix_path(a) for a in args],
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        line = b""
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            if LISTENING.match(line.decode("utf-8", "replace")):
                # Keep reading so that the simulator never blocks on a full pipe.
                threading.Thread(target=lambda: proc.stdout.read(), daemon=True).start()
                with self.lock:
                    sim_id = self.next_id
                    self.next_id += 1
                    self.procs[sim_id] = proc
                return line.decode().strip(), sim_id
        proc.kill()
        proc.wait()
        return "no LISTENING line: " + line.decode("utf-8", "replace").strip(), 0

    def end(self, sim_id, hard):
        with self.lock:
            proc = self.procs.pop(sim_id, None)
        if proc is None:
            return
        if hard:
            proc.kill()
        else:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        proc.wait()

    def run(self, ask):
        timeout = ask.get("timeout", 60000)
        try:
            done = subprocess.run([unix_path(a) for a in ask["argv"]], cwd=unix_path(ask["cwd"]),
                                  capture_output=True, input=base64.b64decode(ask.get("stdin", "")),
                                  timeout=None if timeout < 0 else timeout / 1000)
            answer = {"finished": True, "code": done.returncode, "out": done.stdout, "err": done.stderr}
        except subprocess.TimeoutExpired as e:
            answer = {"finished": False, "code": -1, "out": e.stdout or b"", "err": e.stderr or b""}
        except OSError as e:
            answer = {"finished": False, "code": -1, "out": b"", "err": str(e).encode()}
        for k in ("out", "err"):
            answer[k] = base64.b64encode(answer[k]).decode()
        return json.dumps(answer)

    def running(self, sim_id):
        with self.lock:
            proc = self.procs.get(sim_id)
        return proc is not None and proc.poll() is None

    def end_all(self):
        with self.lock:
            ids = list(self.procs)
        for sim_id in ids:
            self.end(sim_id, True)


def handler_for(broker):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, code, text):
            body = text.encode()
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def sim_id(self):
            try:
                return int(self.path.rsplit("/", 1)[1])
            except ValueError:
                return 0

        def do_GET(self):
            if self.path.startswith("/running/"):
                return self.answer(200, "1" if broker.running(self.sim_id()) else "0")
            self.answer(404, "unknown")

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            if self.path == "/start":
                line, sim_id = broker.start(json.loads(body or b"[]"))
                return self.answer(200 if sim_id else 500, f"{line}\n\n{sim_id}")
            if self.path == "/run":
                return self.answer(200, broker.run(json.loads(body)))
            if self.path.startswith("/stop/") or self.path.startswith("/kill/"):
                broker.end(self.sim_id(), self.path.startswith("/kill/"))
                return self.answer(200, "ok")
            self.answer(404, "unknown")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--port-file", required=True)
    opts = parser.parse_args()
    broker = Broker(opts.sim)
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler_for(broker))
    server.daemon_threads = True

    def stop(*_):
        broker.end_all()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    tmp = opts.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, opts.port_file)
    try:
        server.serve_forever()
    finally:
        broker.end_all()


if __name__ == "__main__":
    sys.exit(main())
