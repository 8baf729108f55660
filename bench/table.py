#!/usr/bin/env python3
"""Prints the benchmark table: each figure beside its reference from the same
run, the ratio and the target. Arguments: the Google Benchmark JSON output of
quillon_bench and the JSON output of quillon_bench_process."""
import json
import sys

MIB = 1024 * 1024


def gbench_medians(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") != "median" or b.get("error_occurred"):
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        # "ZipDeflate/shell/iterations:1/manual_time" -> "ZipDeflate/shell"
        name = "/".join(part for part in b["run_name"].split("/")
                        if not part.startswith("iterations:") and part not in ("manual_time", "real_time"))
        medians[name] = {"ms": b["real_time"] * scale, "bytes_per_second": b.get("bytes_per_second"),
                         "write_ms": b.get("write_ms")}
    return medians


def main():
    inprocess = gbench_medians(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        process = json.load(f)
    rows = []

    def at_most(name, unit, figure, limit):
        value, reference = figure["value"], figure["reference"]
        ratio = value / reference if reference else float("inf")
        rows.append((name, f"{value:.3f} {unit}", f"{reference:.3f} {unit}", f"{ratio:.2f}x",
                     f"<= {limit}x" if limit else "report", ratio <= limit if limit else None))

    def throughput(name, ours, theirs, limit):
        a, b = inprocess.get(ours), inprocess.get(theirs)
        if not a or not b:
            rows.append((name, "missing", "missing", "", f">= {limit}x", False))
            return
        ratio = b["ms"] / a["ms"]
        rows.append((name, f"{a['bytes_per_second'] / MIB:.0f} MiB/s", f"{b['bytes_per_second'] / MIB:.0f} MiB/s",
                     f"{ratio:.2f}x", f">= {limit}x", ratio >= limit))

    def time_at_most(name, ours, theirs, limit, limit_in_ms=False):
        a, b = inprocess.get(ours), inprocess.get(theirs)
        if not a or not b:
            rows.append((name, "missing", "missing", "", f"<= {limit} ms" if limit_in_ms else f"<= {limit}x", False))
            return
        figure = {"value": a["ms"], "reference": b["ms"]}
        if limit_in_ms:
            value_at_most(name, "ms", figure, limit)
        else:
            at_most(name, "ms", figure, limit)

    def ms_at_most(name, key, reference_key, limit_ms):
        a = inprocess.get(key)
        reference = a.get(reference_key) if a else None
        if not a or reference is None:
            rows.append((name, "missing", "missing", "", f"<= {limit_ms} ms", False))
            return
        rows.append((name, f"{a['ms']:.3f} ms", f"{reference:.3f} ms", f"{a['ms'] / reference:.2f}x",
                     f"<= {limit_ms} ms", a["ms"] <= limit_ms))

    def value_at_most(name, unit, figure, limit):
        value, reference = figure["value"], figure["reference"]
        rows.append((name, f"{value:.3f} {unit}", f"{reference:.3f} {unit}",
                     f"{value / reference:.2f}x" if reference else "", f"<= {limit} {unit}", value <= limit))

    def report_only(name, key):
        a = inprocess.get(key)
        rows.append((name, f"{a['ms']:.3f} ms" if a else "missing", "-", "-", "report", None))

    at_most("command round trip, median (get_item; vs constant script)", "ms", process["roundtrip_median_ms"], 1.05)
    at_most("command round trip, p99 (get_item; vs constant script)", "ms", process["roundtrip_p99_ms"], 1.5)
    at_most("command round trip, median (get_item; vs reply)", "ms", process["roundtrip_reply_median_ms"], None)
    at_most("command round trip, p99 (get_item; vs reply)", "ms", process["roundtrip_reply_p99_ms"], None)
    value_at_most("native time per call, median (get_item; vs constant script)", "us",
                  process["native_per_call_us"], 10)
    at_most("command round trip from a tab's frame, median (vs constant script)", "ms",
            process["roundtrip_frame_median_ms"], 1.6)
    at_most("command round trip from a tab's frame, p99 (vs constant script)", "ms",
            process["roundtrip_frame_p99_ms"], None)
    at_most("start-up to splash shown (vs window shown)", "ms", process["startup_splash_ms"], 1.2)
    at_most("start-up to first layout window loaded (-1 s pause; vs page load-finished)", "ms",
            process["startup_layout_ms"], 1.1)
    at_most("memory: PSS with one window, idle", "MiB", process["pss_mib"], 1.15)
    at_most("memory: processes with one window, idle", "processes", process["processes"], 1.0)
    throughput("ZIP extraction 200 MiB, deflate (vs unzip)", "ZipDeflate/shell", "ZipDeflate/unzip", 0.9)
    throughput("ZIP extraction 200 MiB, zstd (vs zstd -d)", "ZipZstd/shell", "ZipZstd/zstd", 0.9)
    time_at_most("minisign verification 200 MiB (vs minisign -V)", "Minisign/shell", "Minisign/minisign", 1.0)
    time_at_most("another command during 32 downloads (vs idle)", "CommandLatency/downloads32", "CommandLatency/idle",
                 1.2)
    drag = process["drag"]
    rows.append(("window drag: %d moves in %.1f s" % (drag["moves"], drag["seconds"]),
                 "%d write(s) after, %d during" % (drag["writes_after"], drag["writes_during"]), "-", "-",
                 "exactly 1 after", drag["writes_after"] == 1 and drag["writes_during"] == 0))
    ms_at_most("GTK-thread time per set_item, p99 (vs its write, median)", "PreferencesSetItem/gtk_thread_p99",
               "write_ms", 1.0)
    time_at_most("GTK-thread time per window event, p99, saves every 50 ms (vs no save)",
                 "WindowEvents/during_saves_p99", "WindowEvents/no_save_p99", 1.0, limit_in_ms=True)
    report_only("layouts file save, 50 windows", "LayoutsSave/50windows")
    report_only("preferences change, 1,000 keys", "PreferencesChange/1000keys")

    header = ("figure", "shell", "reference", "ratio", "target", "")
    table = [header] + [r[:5] + ({True: "ok", False: "MISSED", None: ""}[r[5]],) for r in rows]
    widths = [max(len(str(r[i])) for r in table) for i in range(len(header))]
    for i, row in enumerate(table):
        print(" | ".join(str(c).ljust(w) for c, w in zip(row, widths)).rstrip())
        if i == 0:
            print("-+-".join("-" * w for w in widths))


if __name__ == "__main__":
    main()
