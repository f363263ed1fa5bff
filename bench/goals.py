#!/usr/bin/env python3
"""Runs every benchmark that carries a speed goal and prints one line per goal: figure, reference, ratio, goal, met.

The in-process benchmarks run each in an ovrix_bench process of its own (the loopback's own TCP speed first, as the
reference of the transfers); the whole-process ones start release programs: the share of many small files (hashing
against rhash, and the second start) at 20,000 and 200,000 files, what a burst of large web requests leaves in
memory, a server's answer of 1,000,000 search results, the main window's start with 10,000 known files and 1,000
downloads, and, as root (they make a network namespace), the idle
program's CPU share with unreachable sources and the transfer between two programs. `make bench` runs it; the
machine's load is printed first, since the figures depend on it.

    bench/goals.py [--build build/release] [--counts 20000,200000] [--skip-two-programs]
"""

import argparse
import importlib.util
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from goal_line import goal_line  # noqa: E402

# Each in a process of its own: a benchmark leaves the program's global state (its application state, services,
# clock) as its own run needs it, which the next one must not inherit.
IN_PROCESS = ("BM_LoopbackTcp", "BM_HashFileAgainstRhash", "BM_StartupToFirstTick", "BM_OrderlyShutdown",
              "BM_DownloadFromOneSourceOnLoopback", "BM_DownloadFromUrlSourceOnLoopback",
              "BM_UploadQueueTickWithFiftyDownloaders", "BM_ThrottledUploadRate", "BM_UnlimitedUploadFedAtLowWater",
              "BM_PickBlocksToRequest",
              "BM_PublishTurnWithManySharedFiles", "BM_LoadLargeSharedDirList", "BM_HugeServerSearchAnswer",
              "BM_ListSortHundredThousandRows", "BM_SharedFilesListReload", "BM_SharedFilesListSortEachColumn",
              "BM_ListRepaintThousandChangedRows", "BM_ListScrollPage",
              "BM_FullInfoOfSparseAvi", "BM_LogViewAppendAtLimit", "BM_HttpDownloadAgainstCurl",
              "BM_WorkerLogLinesThroughMainTicks", "BM_StatisticsTreeRefreshExpanded",
              "BM_NamePageRefresh", "BM_CommentsPageRefresh",
              "BM_DownloadListTickWithThousandDownloads", "BM_DownloadListSortSixThousandRows",
              "BM_KnownClientsListTick", "BM_KadNodesLoadWithWindow", "BM_KadWindowChurnTick",
              "BM_SearchListSortEachColumn", "BM_SearchListAddAsTheyArrive",
              "BM_IPFilterDlgFillAndSort", "BM_IPFilterDlgSortByDescription", "BM_IrcListReplies")
TRANSFER_GOAL_MB_S = 500
# The thirty-program lab test asks as much of its lookups.
KAD_LOOKUP_GOAL_PERCENT = 95


def load_script(name):
    spec = importlib.util.spec_from_file_location(name.replace("-", "_"), os.path.join(HERE, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_in_process(bench_binary):
    """The in-process benchmarks' entries by name; one that failed is left out (its line says "not run")."""
    entries = {}
    for name in IN_PROCESS:
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            subprocess.run([bench_binary, "--benchmark_filter=^%s(/|$)" % name, "--benchmark_out=" + out.name,
                            "--benchmark_out_format=json"], stdout=sys.stderr)
            try:
                with open(out.name) as f:
                    ran = json.load(f)["benchmarks"]
            except (OSError, ValueError, KeyError):
                ran = []
        entries.update({entry["name"]: entry for entry in ran if not entry.get("error_occurred")})
    return entries


def find(entries, prefix):
    for name, entry in entries.items():
        if name == prefix or name.startswith(prefix + "/"):
            return entry
    return None


def millis(entry):
    factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
    return entry["real_time"] * factor


def in_process_lines(entries):
    lines = []

    def missing(name, goal):
        lines.append(goal_line(name, "not run", "-", None, goal, False))

    loopback = find(entries, "BM_LoopbackTcp")
    loopback_mb_s = loopback["MB_per_s"] if loopback else None
    loopback_text = "loopback %.0f MB/s" % loopback_mb_s if loopback_mb_s else "loopback -"

    entry = find(entries, "BM_FullInfoOfSparseAvi")
    goal = "< 100 ms, < 1 MiB"
    if entry:
        met = entry["ours_ms"] < 100 and entry["bytes_read"] < 1 << 20
        lines.append(goal_line("media info, 4 GiB sparse AVI", "%.1f ms %.0f KiB" % (entry["ours_ms"], entry["bytes_read"] / 1024),
                               "ffprobe %.0f ms" % entry["ffprobe_ms"], entry["ours_ms"] / max(entry["ffprobe_ms"], 0.001),
                               goal, met))
    else:
        missing("media info, 4 GiB sparse AVI", goal)

    entry = find(entries, "BM_HashFileAgainstRhash")
    if entry:
        lines.append(goal_line("hash 1 GiB", "%.2f s" % entry["ours_s"], "rhash %.2f s" % entry["rhash_s"],
                               entry["ratio"], "ratio <= 0.7", entry["ratio"] <= 0.7))
    else:
        missing("hash 1 GiB", "ratio <= 0.7")

    for name, bench in (("start-up to the first tick", "BM_StartupToFirstTick"),
                        ("orderly shut-down", "BM_OrderlyShutdown")):
        entry = find(entries, bench)
        if entry:
            lines.append(goal_line(name, "%.0f ms" % millis(entry), "-", None, "< 1000 ms", millis(entry) < 1000))
        else:
            missing(name, "< 1000 ms")

    goal = ">= %d MB/s" % TRANSFER_GOAL_MB_S
    for name, bench in (("download from one source", "BM_DownloadFromOneSourceOnLoopback"),
                        ("download from a URL source", "BM_DownloadFromUrlSourceOnLoopback"),
                        ("upload of one slot fed block by block", "BM_UnlimitedUploadFedAtLowWater")):
        entry = find(entries, bench)
        if entry:
            rate = entry["MB_per_s"]
            lines.append(goal_line(name, "%.0f MB/s" % rate, loopback_text,
                                   rate / loopback_mb_s if loopback_mb_s else None, goal, rate >= TRANSFER_GOAL_MB_S))
        else:
            missing(name, goal)

    entry = find(entries, "BM_UploadQueueTickWithFiftyDownloaders")
    if entry:
        late = entry["tick_late_worst_ms"]
        lines.append(goal_line("tick with 50 downloaders", "%.0f ms late" % late,
                               "tick %.1f ms" % entry["tick_worst_ms"], None, "<= 50 ms late", late <= 50))
    else:
        missing("tick with 50 downloaders", "<= 50 ms late")

    entry = find(entries, "BM_ThrottledUploadRate/102400/30")
    if entry:
        deviation = entry["deviation_pct"]
        lines.append(goal_line("upload limit 100 KB/s, 30 s", "%.0f B/s" % entry["measured_Bps"],
                               "limit %.0f B/s" % entry["limit_Bps"], entry["measured_Bps"] / entry["limit_Bps"],
                               "within 2 %", abs(deviation) <= 2))
    else:
        missing("upload limit 100 KB/s, 30 s", "within 2 %")

    entry = find(entries, "BM_PickBlocksToRequest")
    if entry:
        pick = millis(entry) * 1000
        lines.append(goal_line("block pick, 4 GiB, 200 sources", "%.1f us" % pick, "-", None, "< 1000 us",
                               pick < 1000))
    else:
        missing("block pick, 4 GiB, 200 sources", "< 1000 us")

    entry = find(entries, "BM_LoadLargeSharedDirList")
    if entry:
        lines.append(goal_line("load 400000 shared folders", "%.0f ms" % millis(entry), "20 MB list", None,
                               "< 2000 ms", millis(entry) < 2000))
    else:
        missing("load 400000 shared folders", "< 2000 ms")

    entry = find(entries, "BM_PublishTurnWithManySharedFiles")
    if entry:
        worst = entry["turn_worst_ms"]
        lines.append(goal_line("publish turn, 200000 shared", "%.3f ms" % worst,
                               "mean %.3f ms" % entry["turn_mean_ms"], None, "< 1 ms", worst < 1))
    else:
        missing("publish turn, 200000 shared", "< 1 ms")

    entry = find(entries, "BM_HugeServerSearchAnswer")
    goal = "< 3 s, stall < 100 ms"
    if entry:
        total = entry["total_s"]
        worst = entry["packet_worst_ms"]
        lines.append(goal_line("search answer, 1000000 results", "%.2f s" % total, "worst packet %.0f ms" % worst,
                               None, goal, total < 3 and worst < 100))
    else:
        missing("search answer, 1000000 results", goal)

    entry = find(entries, "BM_ListSortHundredThousandRows")
    if entry:
        lines.append(goal_line("list sort, 100000 rows", "%.3f s" % entry["ours_s"],
                               "stable_sort %.3f s" % entry["reference_s"], entry["ratio"], "< 0.5 s",
                               entry["ours_s"] < 0.5))
    else:
        missing("list sort, 100000 rows", "< 0.5 s")
    entry = find(entries, "BM_SharedFilesListReload")
    if entry:
        lines.append(goal_line("shared list, 100000 files", "%.0f ms" % millis(entry), "-", None, "< 1000 ms",
                               millis(entry) < 1000))
    else:
        missing("shared list, 100000 files", "< 1000 ms")
    entry = find(entries, "BM_SharedFilesListSortEachColumn")
    if entry:
        worst = entry["worst_column_s"]
        lines.append(goal_line("shared list sort, any column", "%.3f s" % worst, "-", None, "< 0.5 s", worst < 0.5))
    else:
        missing("shared list sort, any column", "< 0.5 s")
    entry = find(entries, "BM_SearchListSortEachColumn")
    if entry:
        lines.append(goal_line("search list sort, 100000 results", "%.3f s" % entry["worst_column_s"],
                               "names by stable_sort %.3f s" % entry["reference_s"], entry["ratio"], "< 0.5 s",
                               entry["worst_column_s"] < 0.5))
    else:
        missing("search list sort, 100000 results", "< 0.5 s")
    entry = find(entries, "BM_SearchListAddAsTheyArrive")
    if entry:
        lines.append(goal_line("search list, results arriving", "tick %.1f ms, worst %.1f ms"
                               % (entry["tick_mean_ms"], entry["tick_worst_ms"]), "-", None, "< 10 ms",
                               entry["tick_mean_ms"] < 10 and entry["tick_worst_ms"] < 10))
    else:
        missing("search list, results arriving", "< 10 ms")
    for name, label in (("BM_IPFilterDlgFillAndSort", "ip filter list, 300000 fill"),
                        ("BM_IPFilterDlgSortByDescription", "ip filter list, description sort")):
        entry = find(entries, name)
        if entry:
            lines.append(goal_line(label, "%.0f ms" % millis(entry), "-", None, "< 500 ms", millis(entry) < 500))
        else:
            missing(label, "< 500 ms")
    entry = find(entries, "BM_ListRepaintThousandChangedRows")
    goal = "1000 rows, <= 1 paint a tick"
    if entry:
        lines.append(goal_line("list, 1000 changed rows", "%d rows, %d paints" % (entry["changed_rows"],
                                                                             entry["paints_per_tick"]),
                               "tick %.1f ms" % entry["tick_worst_ms"], None, goal,
                               entry["changed_rows"] == 1000 and entry["paints_per_tick"] <= 1))
    else:
        missing("list, 1000 changed rows", goal)
    entry = find(entries, "BM_ListScrollPage")
    if entry:
        worst = entry["page_worst_ms"]
        lines.append(goal_line("list page scroll, 100000 rows", "%.1f ms" % worst, "-", None, "< 16 ms", worst < 16))
    else:
        missing("list page scroll, 100000 rows", "< 16 ms")

    entry = find(entries, "BM_StatisticsTreeRefreshExpanded")
    if entry:
        worst = entry["refresh_worst_ms"]
        lines.append(goal_line("statistics tree, 5000 clients", "%.1f ms" % worst, "-", None, "< 10 ms", worst < 10))
    else:
        missing("statistics tree, 5000 clients", "< 10 ms")
    entry = find(entries, "BM_DownloadListTickWithThousandDownloads")
    if entry:
        worst = entry["tick_worst_ms"]
        lines.append(goal_line("download list tick, 6000 rows", "%.1f ms" % worst,
                               "mean %.1f ms" % entry["tick_mean_ms"], None, "< 10 ms mean and worst",
                               worst < 10 and entry["tick_mean_ms"] < 10))
    else:
        missing("download list tick, 6000 rows", "< 10 ms mean and worst")
    entry = find(entries, "BM_DownloadListSortSixThousandRows")
    if entry:
        worst = entry["worst_column_s"]
        lines.append(goal_line("download list sort, 6000 rows", "%.3f s" % worst, "-", None, "< 0.5 s", worst < 0.5))
    else:
        missing("download list sort, 6000 rows", "< 0.5 s")
    entry = find(entries, "BM_KnownClientsListTick")
    if entry:
        worst = entry["tick_worst_ms"]
        lines.append(goal_line("known clients tick, 5000", "%.1f ms" % worst,
                               "sort %.3f s" % entry["sort_worst_column_s"], None, "< 10 ms", worst < 10))
    else:
        missing("known clients tick, 5000", "< 10 ms")

    for name, bench in (("name page, 5000 sources", "BM_NamePageRefresh"),
                        ("comments page, 5000 sources", "BM_CommentsPageRefresh")):
        entry = find(entries, bench)
        if entry:
            lines.append(goal_line(name, "%.1f ms" % millis(entry), "-", None, "< 20 ms", millis(entry) < 20))
        else:
            missing(name, "< 20 ms")

    entry = find(entries, "BM_KadNodesLoadWithWindow")
    if entry:
        lines.append(goal_line("Kad window, 5000 contacts loaded", "%.1f ms" % (entry["with_window_s"] * 1e3),
                               "without %.1f ms" % (entry["without_window_s"] * 1e3), entry["ratio"], "ratio <= 2",
                               entry["ratio"] <= 2))
    else:
        missing("Kad window, 5000 contacts loaded", "ratio <= 2")
    entry = find(entries, "BM_KadWindowChurnTick")
    if entry:
        worst = entry["tick_worst_ms"]
        lines.append(goal_line("Kad window, 100 contacts in and out", "%.1f ms worst tick" % worst, "-", None,
                               "< 10 ms", worst < 10))
    else:
        missing("Kad window, 100 contacts in and out", "< 10 ms")

    entry = find(entries, "BM_LogViewAppendAtLimit")
    goal = "<= 50 us a line, last 10000 <= first"
    if entry:
        mean, first, last = entry["us_per_line"], entry["first_us_per_line"], entry["last_us_per_line"]
        lines.append(goal_line("log view, 100000 lines at 64 K", "%.1f us a line" % mean,
                               "first %.1f, last %.1f us" % (first, last), None, goal, mean <= 50 and last <= first))
    else:
        missing("log view, 100000 lines at 64 K", goal)

    entry = find(entries, "BM_WorkerLogLinesThroughMainTicks")
    goal = "every tick <= 150 ms, 10000 lines"
    if entry:
        worst = entry["worst_tick_ms"]
        lines.append(goal_line("log lines of worker threads", "%.1f ms worst tick" % worst,
                               "%d ticks, %d lines" % (entry["ticks"], entry["lines"]), None, goal,
                               worst <= 150 and entry["lines"] == 10000))
    else:
        missing("log lines of worker threads", goal)

    entry = find(entries, "BM_IrcListReplies")
    goal = "list < 1000 ms, sort < 500 ms"
    if entry:
        lines.append(goal_line("IRC channel list, 50000 replies", "%.0f ms" % entry["list_ms"],
                               "sort %.0f ms" % entry["sort_ms"], None, goal,
                               entry["list_ms"] < 1000 and entry["sort_ms"] < 500))
    else:
        missing("IRC channel list, 50000 replies", goal)

    entry = find(entries, "BM_HttpDownloadAgainstCurl")
    goal = "ratio >= 0.5, memory < 16 MiB"
    if entry:
        lines.append(goal_line("web download 100 MB", "%.0f MB/s" % entry["ours_MB_s"],
                               "curl %.0f MB/s, peak +%.1f MiB" % (entry["curl_MB_s"], entry["peak_growth_MiB"]),
                               entry["ratio"], goal, entry["ratio"] >= 0.5 and entry["peak_growth_MiB"] < 16))
    else:
        missing("web download 100 MB", goal)
    return lines, loopback_mb_s


def script_match(script, arguments, pattern):
    """Runs a script of bench/ that needs root (a network namespace of its own): the match of the pattern in what
    it printed, None when it could not run or failed (what it printed then goes to standard error), or the text
    "root" when not root."""
    if os.geteuid() != 0:
        return "root"
    result = subprocess.run([sys.executable, os.path.join(HERE, script)] + arguments, capture_output=True, text=True)
    found = re.search(pattern, result.stdout)
    if result.returncode != 0 or not found:
        sys.stderr.write(result.stdout + result.stderr)
        return None
    return found


def two_programs_line(binary, loopback_mb_s):
    goal = ">= %d MB/s" % TRANSFER_GOAL_MB_S
    found = script_match("two-instances.py", ["--ovrix", binary], r"all \d+ downloaders together: (\d+) MB/s")
    if found == "root" or found is None:
        return goal_line("two programs", "not run (root)" if found else "failed", "-", None, goal, False)
    rate = float(found.group(1))
    return goal_line("two programs", "%.0f MB/s" % rate,
                     "loopback %.0f MB/s" % loopback_mb_s if loopback_mb_s else "loopback -",
                     rate / loopback_mb_s if loopback_mb_s else None, goal, rate >= TRANSFER_GOAL_MB_S)


def kad_lab_line(binary):
    """A hundred programs as one Kademlia network, started again from the tables they saved (as aged as a live
    network's) and run on for ten minutes, so that their contacts were greeted again: the share of keyword lookups
    that reach at least 8 of the true nearest 10 nodes, as the thirty-program lab test asks."""
    goal = ">= %d %%" % KAD_LOOKUP_GOAL_PERCENT
    found = script_match("kad-lab.py", ["--ovrix", binary, "--restart"],
                         r"lookups: (\d+) of (\d+) \(([\d.]+) %\) reached at least 8 of the nearest 10")
    if found == "root" or found is None:
        return goal_line("Kademlia lab lookups", "not run (root)" if found else "failed", "-", None, goal, False)
    share = float(found.group(3))
    return goal_line("Kademlia lab lookups", "%.1f %%" % share, "%s of %s" % (found.group(1), found.group(2)), None,
                     goal, share >= KAD_LOOKUP_GOAL_PERCENT)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--counts", default="20000,200000", help="the sizes of the share of many small files")
    parser.add_argument("--skip-two-programs", action="store_true")
    parser.add_argument("--skip-kad-lab", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    binary = os.path.join(build, "ovrix")

    with open("/proc/loadavg") as f:
        print("load average at the start: %s" % " ".join(f.read().split()[:3]), flush=True)
    lines, loopback_mb_s = in_process_lines(run_in_process(os.path.join(build, "bench", "ovrix_bench")))
    many = load_script("many-small-files")
    for count in (int(c) for c in args.counts.split(",") if c):
        lines += many.run(binary, count)
    lines.append(load_script("web-burst").run(binary, 256, 1))
    lines += load_script("window-start").run(binary, 10000, 1000)
    lines += load_script("big-search-answer").run(binary, 1000000, 34)
    lines += load_script("idle-unreachable-sources").run(binary)
    if not args.skip_two_programs:
        lines.append(two_programs_line(binary, loopback_mb_s))
    if not args.skip_kad_lab:
        lines.append(kad_lab_line(binary))
    with open("/proc/loadavg") as f:
        print("load average at the end: %s" % " ".join(f.read().split()[:3]))
    for line in lines:
        print(line)
    return 0 if all(line.endswith(" met") for line in lines) else 1


if __name__ == "__main__":
    sys.exit(main())
