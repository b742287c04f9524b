"""The reporter's .prom file served by a real node exporter (its textfile collector on a
scratch directory, on 127.0.0.1) and scraped by a real Prometheus server: checks that
Prometheus stores the program's histogram and gauge, that two successive scrapes show
the count going up, and that the collector reported no error for the file. Stops
everything it started, also on failure.

    python3 textfile.py <textfile program> <node exporter> <prometheus> <work directory>
"""
import os
import shutil
import subprocess
import sys
import time

from local_prometheus import free_port, prometheus_command, query, stop


def main():
    program, exporter, prometheus, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    textfiles = os.path.join(work, "textfiles")
    os.makedirs(textfiles)
    started = []
    logs = []

    def start(name, command):
        log = open(os.path.join(work, name + ".log"), "wb")
        logs.append(log)
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        started.append(process)
        return process

    try:
        job = start("program", [program, textfiles])
        exporter_port = free_port()
        start("node-exporter", [exporter, f"--web.listen-address=127.0.0.1:{exporter_port}",
                                "--collector.disable-defaults", "--collector.textfile",
                                f"--collector.textfile.directory={textfiles}"])
        web_port = free_port()
        server = start("prometheus",
                       prometheus_command(prometheus, work, "node", exporter_port, web_port))
        deadline = time.monotonic() + 150
        counts = []
        while len(counts) < 2 or counts[-1] <= counts[0]:
            if time.monotonic() > deadline:
                raise AssertionError(f"no rising count in two scrapes (saw {counts}); see the "
                                     f"logs in {work}")
            for process, name in ((job, "program"), (server, "prometheus")):
                if process.poll() is not None:
                    raise AssertionError(f"{name} ended with {process.returncode}")
            time.sleep(0.5)
            try:
                found = query(web_port, 'zorv_time_seconds_count{name="job step"}')
                up = query(web_port, 'up{job="node"}')
            except OSError:
                continue  # not listening yet
            if up and up[0]["value"][1] != "1":
                raise AssertionError(f"the scrape of the node exporter failed: {up}")
            if found:
                value = int(float(found[0]["value"][1]))
                if not counts or value != counts[-1]:
                    counts.append(value)
        print(f"zorv_time_seconds_count over successive scrapes: {counts}")
        errors = query(web_port, "node_textfile_scrape_error")
        if not errors or errors[0]["value"][1] != "0":
            raise AssertionError(f"the textfile collector reported an error: {errors}")
        last = query(web_port, 'zorv_time_last_seconds{name="job step"}')
        if not last or not 0.003 < float(last[0]["value"][1]) < 1.0:
            raise AssertionError(f"the gauge of the latest record is not there: {last}")
        quantile = query(web_port, 'histogram_quantile(0.5, zorv_time_seconds_bucket'
                                   '{name="job step"})')
        if not quantile or not 0.001 < float(quantile[0]["value"][1]) < 1.0:
            raise AssertionError(f"the histogram's median is not that of 4-6 ms: {quantile}")
        with open(os.path.join(work, "stop"), "w"):
            pass
        if job.wait(timeout=60) != 0:
            raise AssertionError(f"the program ended with {job.returncode}")
        left = sorted(os.listdir(textfiles))
        if left != ["zorv.prom"]:
            raise AssertionError(f"the directory holds {left}, not only zorv.prom")
        print("the node exporter served the reporter's file without error; Prometheus stored "
              "its histogram and gauge")
        return 0
    finally:
        for process in reversed(started):
            stop(process)
        for log in logs:
            log.close()


if __name__ == "__main__":
    sys.exit(main())
