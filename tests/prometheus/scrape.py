"""Serves the library's exposition from a file over a tiny local HTTP server, has a real
Prometheus server on 127.0.0.1 scrape it, waits for two scrapes, and checks what it
stored: histogram_quantile(0.99, ...) through the HTTP API falls in the exposition's
bucket that holds the library's own p99, no quantile of records exactly at bounds lies
outside them, and the escaped names come back as they were given. Also runs promtool check metrics on the file. Stops everything it started.

    python3 scrape.py <exposition program> <prometheus> <promtool> <work directory>
"""
import http.server
import os
import shutil
import subprocess
import sys
import threading
import time

from local_prometheus import free_port, prometheus_command, query, stop


def bounds_of(metrics):
    """The le bounds, in seconds, of the "scraped" histogram, ascending."""
    bounds = []
    for line in metrics.splitlines():
        if line.startswith('zorv_time_seconds_bucket{name="scraped",le="'):
            le = line.split('le="')[1].split('"')[0]
            if le != "+Inf":
                bounds.append(float(le))
    return bounds


def main():
    program, prometheus, promtool, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    served = os.path.join(work, "served")
    os.makedirs(served)
    metrics_path = os.path.join(served, "metrics")
    p99 = float(subprocess.run([program, metrics_path], check=True, stdout=subprocess.PIPE,
                               text=True).stdout)
    with open(metrics_path, "rb") as file:
        metrics = file.read().decode("utf-8")
    subprocess.run([promtool, "check", "metrics"], input=metrics.encode("utf-8"), check=True)

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=served, **kwargs)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    web_port = free_port()
    log = open(os.path.join(work, "prometheus.log"), "wb")
    process = subprocess.Popen(prometheus_command(prometheus, work, "zorv",
                                                  server.server_address[1], web_port),
                               stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 120
        scrapes = 0
        while scrapes < 2:
            if time.monotonic() > deadline or process.poll() is not None:
                raise AssertionError(f"two scrapes not seen (saw {scrapes}); see "
                                     f"{os.path.join(work, 'prometheus.log')}")
            time.sleep(0.5)
            try:
                result = query(web_port, 'count_over_time(up{job="zorv"}[5m])')
                ups = query(web_port, 'up{job="zorv"}')
            except OSError:
                continue  # not listening yet
            if result and ups and ups[0]["value"][1] == "1":
                scrapes = int(float(result[0]["value"][1]))
        estimate = query(web_port,
                         'histogram_quantile(0.99, zorv_time_seconds_bucket{name="scraped"})')
        prometheus_p99 = float(estimate[0]["value"][1])
        bounds = [0.0] + bounds_of(metrics)
        bucket = next((low, high) for low, high in zip(bounds, bounds[1:]) if low < p99 <= high)
        print(f"library p99 {p99:.9g} s, Prometheus histogram_quantile(0.99) "
              f"{prometheus_p99:.9g} s, bucket {bucket[0]:g} to {bucket[1]:g} s")
        if not bucket[0] <= prometheus_p99 <= bucket[1]:
            raise AssertionError("Prometheus's p99 is outside the bucket of the library's")
        # Records exactly at bounds: no quantile Prometheus computes lies outside the
        # name's records.
        for name, least, greatest in (("at bounds, top", 100e-9, 0.01),
                                      ("at bounds, middle", 0.001, 0.005)):
            for q in (0.01, 0.5, 0.9, 0.99, 0.999):
                found = query(web_port, f'histogram_quantile({q}, zorv_time_seconds_bucket'
                                        f'{{name="{name}"}})')
                value = float(found[0]["value"][1])
                if not least * (1 - 1e-9) <= value <= greatest * (1 + 1e-9):
                    raise AssertionError(f"{name}: Prometheus's {q} quantile {value:.9g} s lies "
                                         f"outside the records, {least:g} to {greatest:g} s")
        print("records at bounds: every quantile Prometheus computes lies among them")
        names = {series["metric"]["name"]: series["metric"]
                 for series in query(web_port, "zorv_time_last_seconds")}
        wanted = {"a \"quoted\" name\\ with a backslash\nand a line feed",
                  "not UTF-8: \u00ff\u00fe", "not a number", "scraped", "at bounds, top",
                  "at bounds, middle"}
        if set(names) != wanted:
            raise AssertionError(f"names stored {sorted(names)}, given {sorted(wanted)}")
        if names["not UTF-8: \u00ff\u00fe"].get("name_encoding") != "latin1":
            raise AssertionError("the name that is not UTF-8 lost its name_encoding label")
        print(f"{scrapes} scrapes; every name came back as given")
        return 0
    finally:
        stop(process)
        server.shutdown()
        server.server_close()
        log.close()


if __name__ == "__main__":
    sys.exit(main())
