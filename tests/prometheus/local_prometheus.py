"""What the Prometheus checks share: a free port on 127.0.0.1, a Prometheus server that
scrapes one target there every second, a query through its HTTP API, and the stop of a
process that the check started."""
import json
import os
import socket
import subprocess
import urllib.parse
import urllib.request


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def query(port, promql):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": promql})
    with urllib.request.urlopen(url, timeout=10) as response:
        answer = json.load(response)
    if answer["status"] != "success":
        raise AssertionError(f"{promql}: {answer}")
    return answer["data"]["result"]


def prometheus_command(prometheus, work, job, target_port, web_port):
    """The command of a Prometheus server on 127.0.0.1:web_port that scrapes
    127.0.0.1:target_port as job every second, its configuration and data in work."""
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as file:
        file.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                   f"scrape_configs:\n  - job_name: {job}\n    static_configs:\n"
                   f"      - targets: ['127.0.0.1:{target_port}']\n")
    return [prometheus, f"--config.file={config}",
            f"--storage.tsdb.path={os.path.join(work, 'data')}",
            f"--web.listen-address=127.0.0.1:{web_port}"]


def stop(process):
    """Terminates process, where it still runs, and kills it after 30 s."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
