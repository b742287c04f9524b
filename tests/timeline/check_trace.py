"""Runs the timeline example and reads its trace back with Python's json module, as a
viewer would: the Chrome Trace Event Format's object form, the program's name as the
process's, a name for every thread, each thread's complete events nested (inside their
parent or after their sibling, never across), and names that round-trip, one of them
not UTF-8.

    python3 check_trace.py <timeline_example>
"""
import decimal
import json
import os
import subprocess
import sys
import tempfile


def main():
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "trace.json")
        subprocess.run([sys.argv[1], path], check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            trace = json.loads(f.read().decode("utf-8"), parse_float=decimal.Decimal)
    events = trace["traceEvents"]
    processes = {e["pid"]: e["args"]["name"] for e in events
                 if e["ph"] == "M" and e["name"] == "process_name"}
    assert list(processes.values()) == [os.path.basename(sys.argv[1])], processes
    names = {(e["pid"], e["tid"]): e["args"]["name"] for e in events
             if e["ph"] == "M" and e["name"] == "thread_name"}
    assert sorted(names.values()) == ["worker 1", "worker 2", "worker 3"], names
    spans = {}
    seen = set()
    for event in events:
        if event["ph"] != "X":
            continue
        assert (event["pid"], event["tid"]) in names, event
        name = event["name"]
        if event.get("args", {}).get("name_encoding") == "latin1":
            name = name.encode("latin-1")
        seen.add(name)
        start = event["ts"]
        spans.setdefault((event["pid"], event["tid"]), []).append((start, start + event["dur"]))
    assert seen == {"request", "parse", "query", "reply \"even\"\n\U0001f4e8", b"reply\xff"}, seen
    for thread, intervals in spans.items():
        assert len(intervals) == 4 * 6, (thread, len(intervals))
        assert intervals == sorted(intervals, key=lambda s: (s[0], -s[1])), thread
        open_stops = []
        for start, stop in intervals:
            while open_stops and open_stops[-1] <= start:
                open_stops.pop()
            assert not open_stops or stop <= open_stops[-1], (thread, start, stop)
            open_stops.append(stop)
    print("trace: %d events, %d threads, nested" % (len(events), len(names)))


if __name__ == "__main__":
    main()
