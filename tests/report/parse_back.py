"""Parses the fixture's CSV and JSON with Python's own csv and json modules and checks
that every name comes back byte for byte and every value bit for bit (NaN as NaN; in
JSON, where NaN and the infinities are null, as not finite), in the table's order: the
table's, then the statistics', with their counts, double totals and means, extremes
that are empty or null where no record gave them, whole nanoseconds as integers, and
percentiles.

    python3 parse_back.py <fixture>
"""
import csv
import io
import json
import math
import struct
import subprocess
import sys


def run(fixture, mode):
    return subprocess.run([fixture, mode], check=True, stdout=subprocess.PIPE).stdout


def bits(value, kind="f"):
    return struct.unpack("<" + ("I" if kind == "f" else "Q"), struct.pack("<" + kind, value))[0]


def float_of(bits_, kind="f"):
    return struct.unpack("<" + kind, struct.pack("<" + ("I" if kind == "f" else "Q"), bits_))[0]


def expected(fixture):
    entries = []
    for line in run(fixture, "expected").decode("ascii").splitlines():
        name, value = line.split(" ")
        entries.append((b"" if name == "-" else bytes.fromhex(name), int(value, 16)))
    return entries


def same_value(parsed, expected_bits, null_means_not_finite=False, kind="f"):
    if expected_bits is None:  # no record gave it
        return parsed is None
    want = float_of(expected_bits, kind)
    if parsed is None:
        return null_means_not_finite and not math.isfinite(want)
    if math.isnan(want):
        return math.isnan(parsed)
    return bits(parsed, kind) == expected_bits


def check(kind, parsed, entries, **options):
    failures = []
    if len(parsed) != len(entries):
        failures.append(f"{kind}: {len(parsed)} entries, expected {len(entries)}")
    for (name, value), (want_name, want_bits) in zip(parsed, entries):
        if name != want_name:
            failures.append(f"{kind}: name {name[:60]!r} != {want_name[:60]!r}")
        elif not same_value(value, want_bits, **options):
            failures.append(f"{kind}: {want_name[:60]!r}: {value!r} != bits {want_bits:08x}")
    return failures


def parse_csv(data):
    # Latin-1 maps every byte to one character and back: the names stay bytes.
    rows = list(csv.reader(io.StringIO(data.decode("latin-1"), newline=""), strict=True))
    if rows[0] != ["name", "milliseconds"]:
        raise AssertionError(f"CSV header {rows[0]!r}")
    if not data.endswith(b"\r\n") or data.replace(b"\r\n", b"").count(b"\n\n"):
        raise AssertionError("CSV lines must end in CR LF")
    return [(row[0].encode("latin-1"), float(row[1])) for row in rows[1:]]


def reject_constant(token):
    raise AssertionError(f"JSON holds {token}, which JSON does not have")


def parse_json(data):
    objects = json.loads(data.decode("utf-8"), parse_constant=reject_constant)
    parsed = []
    for entry in objects:
        keys = set(entry) - {"name_encoding"}
        if keys != {"name", "milliseconds"}:
            raise AssertionError(f"JSON object keys {sorted(entry)}")
        name = entry["name"].encode(entry.get("name_encoding", "utf-8"))
        value = entry["milliseconds"]
        parsed.append((name, None if value is None else float(value)))
    return parsed


STATISTICS = ["count", "total_milliseconds", "mean_milliseconds", "min_milliseconds",
              "max_milliseconds", "total_nanoseconds", "min_nanoseconds", "max_nanoseconds",
              "p50_nanoseconds", "p90_nanoseconds", "p99_nanoseconds", "p999_nanoseconds"]
# the count, doubles, floats, whole nanoseconds (integers, or none), then doubles
KINDS = ["count", "d", "d", "f", "f", "int", "int", "int", "d", "d", "d", "d"]


def expected_statistics(fixture):
    entries = []
    for line in run(fixture, "statistics-expected").decode("ascii").splitlines():
        name, last, count, *rest = line.split(" ")
        values = [int(count)] + [None if v == "-" else int(v, 10 if kind == "int" else 16)
                                 for v, kind in zip(rest, KINDS[1:])]
        entries.append((b"" if name == "-" else bytes.fromhex(name), int(last, 16), values))
    return entries


def number_or_none(text, kind):
    if text == "":
        return None
    return int(text) if kind == "int" else float(text)


def parse_statistics_csv(data):
    rows = list(csv.reader(io.StringIO(data.decode("latin-1"), newline=""), strict=True))
    if rows[0] != ["name", "milliseconds"] + STATISTICS:
        raise AssertionError(f"CSV header {rows[0]!r}")
    return [(row[0].encode("latin-1"), float(row[1]),
             [int(row[2])] + [number_or_none(v, kind) for v, kind in zip(row[3:], KINDS[1:])])
            for row in rows[1:]]


def parse_statistics_json(data):
    parsed = []
    for entry in json.loads(data.decode("utf-8"), parse_constant=reject_constant):
        keys = set(entry) - {"name_encoding"}
        if keys != {"name", "milliseconds", *STATISTICS}:
            raise AssertionError(f"JSON object keys {sorted(entry)}")
        for key, kind in zip(STATISTICS, KINDS):
            if kind in ("count", "int") and not isinstance(entry[key], (int, type(None))):
                raise AssertionError(f"{key} {entry[key]!r} is not an integer")
        name = entry["name"].encode(entry.get("name_encoding", "utf-8"))
        values = [entry[key] for key in STATISTICS]
        parsed.append((name, entry["milliseconds"],
                       [values[0]] + [v if v is None or kind == "int" else float(v)
                                      for v, kind in zip(values[1:], KINDS[1:])]))
    return parsed


def check_statistics(kind, parsed, entries, null_means_not_finite=False):
    failures = check(kind, [(name, last) for name, last, _ in parsed],
                     [(name, last) for name, last, _ in entries],
                     null_means_not_finite=null_means_not_finite)
    for (name, _, values), (_, _, wanted) in zip(parsed, entries):
        for column, value, want, value_kind in zip(STATISTICS, values, wanted, KINDS):
            if value_kind in ("count", "int"):
                good = value == want and (value is None or isinstance(value, int))
            else:
                good = same_value(value, want, null_means_not_finite, value_kind)
            if not good:
                failures.append(f"{kind}: {name[:60]!r}: {column} {value!r} != {want!r}")
    return failures


def parse_labels(text):
    """The labels of a sample line from just after its "{", and where they end."""
    labels, at = {}, 0
    while text[at] != "}":
        equals = text.index("=", at)
        key, at = text[at:equals], equals + 2  # past ="
        value = []
        while text[at] != '"':
            if text[at] == "\\":
                value.append({"\\": "\\", '"': '"', "n": "\n"}[text[at + 1]])
                at += 2
            else:
                value.append(text[at])
                at += 1
        labels[key] = "".join(value)
        at += 1
        if text[at] == ",":
            at += 1
    return labels, at + 1


def check_prometheus(data, entries):
    """Names back byte for byte from the label values, in the table's order, and every
    histogram cumulative, its +Inf bucket its count."""
    failures, names, series = [], [], {}
    for line in data.decode("utf-8").split("\n"):
        if not line or line.startswith("#"):
            continue
        metric, rest = line.split("{", 1)
        labels, end = parse_labels(rest)
        value = rest[end:].strip()
        name = labels["name"].encode(labels.get("name_encoding", "utf-8"))
        if metric == "zorv_time_last_seconds":
            names.append(name)
        elif metric == "zorv_time_seconds_bucket":
            series.setdefault(name, []).append((labels["le"], int(value)))
        elif metric == "zorv_time_seconds_count":
            buckets = series.get(name, [])
            counts = [count for _, count in buckets]
            if counts != sorted(counts) or not buckets or buckets[-1] != ("+Inf", int(value)):
                failures.append(f"Prometheus: {name[:60]!r}: buckets {buckets[-3:]} for count {value}")
    if names != [entry[0] for entry in entries]:
        failures.append("Prometheus: the names do not come back as given, in order")
    return failures


def main():
    fixture = sys.argv[1]
    entries = expected(fixture)
    failures = check("CSV", parse_csv(run(fixture, "csv")), entries)
    failures += check("JSON", parse_json(run(fixture, "json")), entries,
                      null_means_not_finite=True)
    statistics = expected_statistics(fixture)
    failures += check_statistics("statistics CSV",
                                 parse_statistics_csv(run(fixture, "statistics-csv")), statistics)
    failures += check_statistics("statistics JSON",
                                 parse_statistics_json(run(fixture, "statistics-json")),
                                 statistics, null_means_not_finite=True)
    failures += check_prometheus(run(fixture, "prometheus"), statistics)
    for failure in failures:
        print(failure)
    print(f"{len(entries)} entries and their statistics through CSV, JSON and Prometheus, "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
