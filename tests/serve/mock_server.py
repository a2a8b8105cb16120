#!/usr/bin/python3
"""A stand-in for `velmor serve` to work on the page without the program: the same API, with
made-up curves (smooth functions of the dimensions, no physics) and jobs that only count.

    /usr/bin/python3 tests/serve/mock_server.py --uplot DIR_WITH_UPLOT_DIST [--port 8765]

Prints the same first line as the program and serves web/ from the repository.
"""

import argparse
import json
import math
import pathlib
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

WEB = pathlib.Path(__file__).resolve().parents[2] / "web"

EXAMPLE = {"branches": 4, "a": 22.86, "t": 13.6012, "b": [10.16, 9.8511, 9.2802],
           "l": [40.27, 6.3687, 4.8525], "h": [3.865, 4.0948],
           "band": {"start": 8.3, "stop": 11.7, "step": 0.05},
           "requirements": {"coupling": 3, "balance": 0.5, "return_loss": 20, "isolation": 20,
                            "band": [8.6, 11.4]}}

JOBS = {}
SLOW = {"live": False, "delay": 0.0}   # the live sweeps (on a fixed count of points) answer late (the order test)
ANSWERED = {"sweeps": 0, "asked": []}   # how many sweeps were answered, and at what (accuracy, points)
ANSWERED_LOCK = threading.Lock()


class Refused(Exception):
    def __init__(self, message, item=""):
        super().__init__(message)
        self.item = item


def line_sections(d):
    """The whole line's section heights and lengths, and its branch widths, from the quarter."""
    n = d["branches"]
    b, l, h = d["b"], d["l"], d["h"]
    sections = n + 1
    bs = [b[min(k, sections - 1 - k)] for k in range(sections)]
    ls = [l[min(k, sections - 1 - k)] for k in range(sections)]
    hs = [h[min(j, n - 1 - j)] for j in range(n)]
    return bs, ls, hs


def check(d):
    for key in ("a", "t"):
        if not d.get(key, 0) > 0:
            raise Refused(f"{key} = {d.get(key)} must be above 0", key)
    for key in ("b", "l", "h"):
        for i, v in enumerate(d[key]):
            if not v > 0:
                raise Refused(f"{key}[{i + 1}] = {v} must be above 0", f"{key}[{i + 1}]")
    for i, v in enumerate(d["b"]):
        if v >= d["t"]:
            raise Refused(f"height b[{i + 1}] = {v} must be less than t", f"b[{i + 1}]")


def geometry(d):
    check(d)
    bs, ls, hs = line_sections(d)
    t = d["t"]
    x, xs = 0.0, []
    for k, length in enumerate(ls):
        xs.append((x, x + length))
        x += length + (hs[k] if k < len(hs) else 0)
    total = x
    b1, l1 = bs[0], ls[0]
    outer = [[0, 0], [total, 0], [total, bs[-1]], [total - ls[-1], bs[-1]], [total - ls[-1], 2 * t - bs[-1]],
             [total, 2 * t - bs[-1]], [total, 2 * t], [0, 2 * t], [0, 2 * t - b1], [l1, 2 * t - b1], [l1, b1], [0, b1]]
    walls = [[[x0, bk], [x1, bk], [x1, 2 * t - bk], [x0, 2 * t - bk]]
             for (x0, x1), bk in zip(xs[1:-1], bs[1:-1])]
    dims = [{"name": "a", "value": d["a"], "unit": "mm", "quarter": "a", "meaning": "guide width"},
            {"name": "t", "value": t, "unit": "mm", "quarter": "t", "meaning": "outer wall to the middle plane"}]
    half = len(bs)
    for k in range(half):
        q = min(k, half - 1 - k) + 1
        dims.append({"name": f"b{k + 1}", "value": bs[k], "unit": "mm", "quarter": f"b{q}", "meaning": "section height"})
        dims.append({"name": f"l{k + 1}", "value": ls[k], "unit": "mm", "quarter": f"l{q}", "meaning": "section length"})
    for k in range(1, half - 1):
        dims.append({"name": f"w{k + 1}", "value": 2 * (t - bs[k]), "unit": "mm", "quarter": f"2 (t - b{min(k, half - 1 - k) + 1})",
                     "meaning": "wall between the guides"})
    for j, hj in enumerate(hs):
        dims.append({"name": f"h{j + 1}", "value": hj, "unit": "mm", "quarter": f"h{min(j, len(hs) - 1 - j) + 1}",
                     "meaning": "branch width"})
    dims.append({"name": "L", "value": total, "unit": "mm", "quarter": "", "meaning": "port-1 face to port-3 face"})
    return {"dimensions": dims, "outline": {"polylines": [outer] + walls, "width": total, "height": 2 * t}}


def sweep(d, accuracy, points):
    check(d)
    band = d["band"]
    if points is None:
        points = int(round((band["stop"] - band["start"]) / band["step"])) + 1
    if not 2 <= points <= 2001:
        raise Refused(f"points = {points}: between 2 and 2001", "points")
    f = [band["start"] + (band["stop"] - band["start"]) * i / (points - 1) for i in range(points)]
    shift = sum(d["b"]) + 0.5 * sum(d["h"]) - 0.1 * d["t"]
    out = {k: [] for k in ("s11", "s12", "s13", "s14", "imbalance", "phase_difference", "estimated_error")}
    for fi in f:
        x = math.cos(fi * 1.7 + shift)
        p14 = 0.5 + 0.08 * x
        r = 0.01 + 0.004 * (1 + math.sin(3 * fi + shift))
        p13 = 1 - p14 - 2 * r
        db = lambda p: 10 * math.log10(p)
        out["s11"].append(db(r)); out["s12"].append(db(r)); out["s13"].append(db(p13)); out["s14"].append(db(p14))
        out["imbalance"].append(db(p13) - db(p14))
        out["phase_difference"].append(90 + 2 * math.sin(fi + shift))
        out["estimated_error"].append(accuracy * 0.3)
    out.update(frequency=f, reached=True, estimate=accuracy * 0.3, elapsed_ms=3)
    return out


def run_job(job):
    for i in range(20):
        if job["state"] == "cancelled":
            return
        job.update(state="running", progress=i / 20, message=f"evaluation {i + 1} of 20")
        time.sleep(0.05)
    d = job["description"]
    if job["kind"] == "design":
        d = json.loads(json.dumps(d))
        d["h"] = [v * 1.01 for v in d["h"]]
        result = {"description": d, "report": "mock design\n", "met": True}
    elif job["kind"] == "tolerance":
        result = {"yield": 0.9, "histogram": {"edges": [0, 1, 2, 3, 4], "counts": [5, 20, 8, 2]},
                  "ranking": [{"name": "b3", "sensitivity": 1.2}, {"name": "h2", "sensitivity": 0.4}], "report": "mock tolerance\n"}
    else:
        result = {"agree": True, "worst": 2e-4, "points": 5, "report": "mock verify\n"}
    job.update(state="done", progress=1.0, message="done", result=result)


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=()):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(length) or b"{}")

    def do_GET(self):
        files = {"/": WEB / "index.html", "/app.js": WEB / "app.js", "/style.css": WEB / "style.css",
                 "/uPlot.iife.min.js": UPLOT / "uPlot.iife.min.js", "/uPlot.min.css": UPLOT / "uPlot.min.css"}
        kinds = {".html": "text/html", ".js": "text/javascript", ".css": "text/css"}
        if self.path in files:
            path = files[self.path]
            return self.reply(200, path.read_bytes(), kinds[path.suffix])
        if self.path == "/mock/answered":
            with ANSWERED_LOCK:
                return self.reply(200, json.loads(json.dumps(ANSWERED)))
        if self.path == "/api/coupler":
            return self.reply(200, {"description": EXAMPLE, "source": "example"})
        if self.path.startswith("/api/jobs/"):
            job = JOBS.get(self.path.rsplit("/", 1)[1])
            if not job:
                return self.reply(404, {"error": {"message": "no such job", "item": ""}})
            return self.reply(200, {k: job[k] for k in ("kind", "state", "progress", "message", "result") if k in job})
        self.reply(404, {"error": {"message": "not found", "item": ""}})

    def do_DELETE(self):
        job = JOBS.get(self.path.rsplit("/", 1)[1])
        if job:
            job["state"] = "cancelled"
        self.reply(200, {"state": "cancelled"})

    def do_POST(self):
        try:
            body = self.body()
            d = body.get("description")
            if self.path == "/api/geometry":
                return self.reply(200, geometry(d))
            if self.path == "/api/sweep":
                accuracy = body.get("accuracy")
                if SLOW["live"] and body.get("points") is not None:
                    time.sleep(SLOW["delay"])
                answer = sweep(d, 2e-3 if accuracy is None else accuracy, body.get("points"))
                with ANSWERED_LOCK:
                    ANSWERED["sweeps"] += 1
                    ANSWERED["asked"].append([accuracy, body.get("points")])
                return self.reply(200, answer)
            if self.path == "/api/jobs":
                check(d)
                job_id = uuid.uuid4().hex
                JOBS[job_id] = {"kind": body["kind"], "state": "queued", "progress": 0.0, "message": "", "description": d}
                threading.Thread(target=run_job, args=(JOBS[job_id],), daemon=True).start()
                return self.reply(200, {"job": job_id})
            if self.path.startswith("/api/export/"):
                kind = self.path.rsplit("/", 1)[1]
                names = {"vlmdat": "vlmdat.dat", "toml": "design.toml", "touchstone": "coupler.s4p", "csv": "coupler.csv",
                         "dxf": "coupler.dxf", "svg": "coupler.svg", "step": "coupler.step"}
                return self.reply(200, f"mock {kind}\n".encode(), "application/octet-stream",
                                  [("Content-Disposition", f'attachment; filename="{names[kind]}"')])
            if self.path == "/api/save":
                return self.reply(200, {"written": ["design.toml", "vlmdat.dat"]})
        except Refused as err:
            return self.reply(400, {"error": {"message": str(err), "item": err.item}})
        self.reply(404, {"error": {"message": "not found", "item": ""}})


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8765)
    parser.add_argument("--uplot", required=True, help="folder holding uPlot.iife.min.js and uPlot.min.css")
    parser.add_argument("--slow-live", action="store_true", help="answer the live sweeps (a count of points) late")
    parser.add_argument("--delay", type=float, default=1.0, help="by this many seconds")
    args = parser.parse_args()
    SLOW.update(live=args.slow_live, delay=args.delay)
    UPLOT = pathlib.Path(args.uplot)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print(f"velmor serve: http://127.0.0.1:{server.server_port}/ (mock; Ctrl-C stops)", flush=True)
    server.serve_forever()
