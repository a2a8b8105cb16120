#!/usr/bin/python3
"""velmor serve over a real socket: started on a free port in a scratch folder, the page and a sweep
fetched, a foreign Host refused, the Touchstone export loaded into scikit-rf, and Ctrl-C ending it
with status 130.

Usage: serve_end_to_end.py VELMOR
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

import numpy
import skrf


def request(port, path, body=None, host=None, method=None):
    data = None if body is None else json.dumps(body).encode("utf-8")
    r = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method)
    if host is not None:
        r.add_header("Host", host)
    if data is not None:
        r.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(r, timeout=60) as answer:
            return answer.status, dict(answer.headers), answer.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def main(velmor):
    with tempfile.TemporaryDirectory() as folder:
        server = subprocess.Popen([velmor, "serve", "--port", "0", "--dir", folder, "--threads", "2"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            line = server.stdout.readline()
            m = re.fullmatch(r"velmor serve: http://127\.0\.0\.1:(\d+)/ \((.*); Ctrl-C stops\)\n", line)
            check(m is not None, f"the first line names the address: {line!r}")
            check(m.group(2) == folder, f"the first line names the folder: {line!r}")
            port = int(m.group(1))

            status, headers, page = request(port, "/")
            check(status == 200 and b"<html" in page.lower(), f"GET / gives the page: {status}")
            check(headers["Content-Type"].startswith("text/html"), headers["Content-Type"])

            status, _, body = request(port, "/api/coupler", host="rebound.example:%d" % port)
            check(status == 403, f"a foreign Host is refused: {status}")
            check("rebound.example" in json.loads(body)["error"]["message"], body)

            status, _, body = request(port, "/api/coupler")
            coupler = json.loads(body)
            check(status == 200 and coupler["source"] == "example", body)
            d = coupler["description"]

            status, _, body = request(port, "/api/sweep", {"description": d, "accuracy": 1e-3, "points": 101})
            check(status == 200, body)
            sweep = json.loads(body)
            check(len(sweep["frequency"]) == 101, "101 points")
            for i in range(101):
                power = sum(10 ** (sweep[k][i] / 10) for k in ("s11", "s12", "s13", "s14"))
                check(abs(power - 1) <= 8 * sweep["estimated_error"][i] + 1e-9, f"lossless at point {i}: {power}")

            status, _, body = request(port, "/api/sweep", {"description": dict(d, t=9.0)})
            check(status == 400 and "must be less than t" in json.loads(body)["error"]["message"], body)

            status, headers, body = request(port, "/api/export/touchstone", {"description": d, "accuracy": 1e-3})
            check(status == 200, body[:200])
            check(headers["Content-Disposition"] == 'attachment; filename="coupler.s4p"', headers)
            path = os.path.join(folder, "downloaded.s4p")
            with open(path, "wb") as f:
                f.write(body)
            network = skrf.Network(path)
            check(network.nports == 4, "four ports")
            check(abs(network.f[0] - d["band"]["start"] * 1e9) < 1e3, f"from the band's start: {network.f[0]}")
            # Lossless and reciprocal: S^H S = 1 within the engine's estimate, S = S^T.
            s = network.s
            identity = numpy.einsum("fji,fjk->fik", s.conj(), s)
            check(numpy.max(numpy.abs(identity - numpy.eye(4))) < 1e-2, "unitary")
            check(numpy.max(numpy.abs(s - numpy.transpose(s, (0, 2, 1)))) < 1e-12, "reciprocal")

            server.send_signal(signal.SIGINT)
            status = server.wait(timeout=30)
            check(status == 130, f"Ctrl-C ends it with 130, not {status}: {server.stderr.read()}")
            check(os.listdir(folder) == ["downloaded.s4p"], f"the server wrote nothing: {os.listdir(folder)}")
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
    # A wrong option is said and ends with 2; SIGTERM ends a server with 143, also one sent the
    # moment the address is printed (a stop taken before the server listened was once lost, and
    # the server then listened for ever: under the sanitizers every other time). Three times, as
    # such a race is seen only now and then.
    wrong = subprocess.run([velmor, "serve", "--port", "70000"], capture_output=True, text=True, timeout=30)
    check(wrong.returncode == 2 and "--port" in wrong.stderr and "65535" in wrong.stderr, wrong.stderr)
    for _ in range(3):
        with tempfile.TemporaryDirectory() as folder:
            server = subprocess.Popen([velmor, "serve", "--port", "0", "--dir", folder, "--threads", "1"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                check(server.stdout.readline().startswith("velmor serve: http://127.0.0.1:"), "started")
                server.send_signal(signal.SIGTERM)
                status = server.wait(timeout=30)
                check(status == 143, f"SIGTERM ends it with 143, not {status}")
            finally:
                if server.poll() is None:
                    server.kill()
                    server.wait()
    print("serve end to end: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
