#!/usr/bin/python3
"""A stand-in for the privacy sidecar, standard library only.

It meets the sidecar's contract (greeting on the first output line, one
length-prefixed JSON frame in and one out per connection, shutdown on request)
and misbehaves on demand. Its switches are read from "fake-sidecar.json" in its
current folder (the core's work folder for the sidecar); every key is optional:

  greeting         first output line; "{port}" is replaced (default "PORT {port}")
  banner           a line printed before the greeting
  greet_when       a file name: the greeting waits until it is in the folder
  greeting_mode    "normal", "none" (never greets), "close" (closes its output
                   without a line), "exit" (exits at once with status 3)
  announce_port    the port put in the greeting instead of its own
  stderr_hex       error-output chunks as hex bytes, written before the greeting
  entities         {"word": "CATEGORY"}: a span for every occurrence (byte offsets)
  spans            spans returned as given, after the entity spans
  verdict, confidence           the injection check's answer
  warmup_status, warmup_delay_ms
  reply            {"<request type>": behaviour}, behaviour one of
                   {"mode": "error", "code", "message", "omit_request_id"}
                   {"mode": "as", "type": "<another reply case>"}
                   {"mode": "raw", "body": "<text>"}            any body text
                   {"mode": "length", "length": N, "body": "<text>"}  length then body, then close
                   {"mode": "big", "size": N}                  a valid reply of exactly N bytes
                   {"mode": "close"}                           read the request, answer nothing
                   {"mode": "stall"}                           never answer
  shutdown         "exit" (default) or "ignore"
  ignore_sigterm   true: SIGTERM is ignored
  grandchild       true: start a child process (written to grandchild.pid)
  exit_after       exit after serving this many requests
  record           true: append each request frame, as hex, to requests.log

It writes its own pid to fake.pid.
"""
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

CONFIG = {}
try:
    with open("fake-sidecar.json", "r", encoding="utf-8") as f:
        CONFIG = json.load(f)
except FileNotFoundError:
    pass

served = 0
served_lock = threading.Lock()
record_lock = threading.Lock()


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def frame(body):
    return struct.pack(">I", len(body)) + body


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def entity_spans(text):
    spans = []
    raw = text.encode("utf-8")
    for word, category in CONFIG.get("entities", {}).items():
        needle = word.encode("utf-8")
        start = raw.find(needle)
        while start >= 0:
            spans.append({"category": category, "start": start, "end": start + len(needle), "confidence": 0.875})
            start = raw.find(needle, start + len(needle))
    spans.sort(key=lambda s: s["start"])
    return spans + CONFIG.get("spans", [])


def answer_case(kind, request):
    rid = request.get("request_id", "")
    if kind == "scrub_response":
        return {"type": kind, "request_id": rid, "spans": entity_spans(request.get("text", ""))}
    if kind == "injection_check_response":
        return {"type": kind, "request_id": rid, "verdict": CONFIG.get("verdict", "SAFE"),
                "confidence": CONFIG.get("confidence", 0.5)}
    if kind == "warmup_response":
        time.sleep(CONFIG.get("warmup_delay_ms", 0) / 1000.0)
        return {"type": kind, "request_id": rid, "target": request.get("target", ""),
                "status": CONFIG.get("warmup_status", "ready")}
    if kind == "delegate_response":
        return {"type": kind, "request_id": rid, "text": "delegated"}
    if kind == "health_check_response":
        return {"type": kind, "request_id": rid, "status": "ok", "loaded_models": []}
    return {"type": "error", "request_id": rid, "code": "unsupported", "message": "cannot serve " + kind}


EXPECTED = {
    "scrub_request": "scrub_response",
    "injection_check_request": "injection_check_response",
    "warmup_request": "warmup_response",
    "delegate_request": "delegate_response",
    "health_check": "health_check_response",
}


def reply_for(request):
    kind = request.get("type")
    behaviour = CONFIG.get("reply", {}).get(kind, {})
    mode = behaviour.get("mode", "normal")
    if mode == "error":
        body = {"type": "error", "code": behaviour.get("code", "boom"), "message": behaviour.get("message", "failed")}
        if not behaviour.get("omit_request_id"):
            body["request_id"] = request.get("request_id", "")
        return mode, json.dumps(body).encode("utf-8"), behaviour
    if mode == "as":
        return mode, json.dumps(answer_case(behaviour["type"], request)).encode("utf-8"), behaviour
    if mode == "raw":
        return mode, behaviour.get("body", "").encode("utf-8"), behaviour
    if mode == "big":
        size = behaviour["size"]
        head = '{"type":"delegate_response","request_id":"big","text":"'
        tail = '"}'
        return mode, (head + "x" * (size - len(head) - len(tail)) + tail).encode("utf-8"), behaviour
    if kind in EXPECTED:
        return mode, json.dumps(answer_case(EXPECTED[kind], request)).encode("utf-8"), behaviour
    body = {"type": "error", "request_id": request.get("request_id", ""), "code": "unknown_request",
            "message": "unknown request type " + repr(kind)}
    return mode, json.dumps(body).encode("utf-8"), behaviour


def serve(conn):
    global served
    with conn:
        head = read_exact(conn, 4)
        if head is None:
            return
        (n,) = struct.unpack(">I", head)
        body = read_exact(conn, n)
        if body is None:
            return
        if CONFIG.get("record"):
            with record_lock, open("requests.log", "a", encoding="ascii") as f:
                f.write((head + body).hex() + "\n")
        try:
            request = json.loads(body.decode("utf-8"))
        except ValueError:
            conn.sendall(frame(b'{"type":"error","code":"bad_json","message":"not JSON"}'))
            return
        if request.get("type") == "shutdown":
            log("shutdown requested")
            if CONFIG.get("shutdown", "exit") == "exit":
                os._exit(0)
            return
        mode, reply, behaviour = reply_for(request)
        if mode == "close":
            return
        if mode == "stall":
            time.sleep(3600)
            return
        if mode == "length":
            conn.sendall(struct.pack(">I", behaviour["length"]) + behaviour.get("body", "").encode("utf-8"))
            return
        conn.sendall(frame(reply))
    with served_lock:
        served += 1
        if CONFIG.get("exit_after") and served >= CONFIG["exit_after"]:
            log("leaving after %d requests" % served)
            os._exit(0)


def main():
    with open("fake.pid", "w", encoding="ascii") as f:
        f.write(str(os.getpid()))
    if CONFIG.get("ignore_sigterm"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if CONFIG.get("grandchild"):
        child = subprocess.Popen(["/bin/sleep", "300"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        with open("grandchild.pid", "w", encoding="ascii") as f:
            f.write(str(child.pid))
    for chunk in CONFIG.get("stderr_hex", []):
        os.write(2, bytes.fromhex(chunk))

    mode = CONFIG.get("greeting_mode", "normal")
    if mode == "exit":
        sys.exit(3)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port = CONFIG.get("announce_port", listener.getsockname()[1])

    while "greet_when" in CONFIG and not os.path.exists(CONFIG["greet_when"]):
        time.sleep(0.01)
    if mode == "close":
        os.close(1)
    elif mode == "normal":
        out = ""
        if "banner" in CONFIG:
            out += CONFIG["banner"] + "\n"
        out += CONFIG.get("greeting", "PORT {port}").replace("{port}", str(port)) + "\n"
        sys.stdout.write(out)
        sys.stdout.flush()
    log("listening on %d" % listener.getsockname()[1])

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
