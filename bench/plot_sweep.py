#!/usr/bin/python3
"""Draws the planning sweep as a log-log picture.

    build/bench/planning_bench --sweep 16000 > sweep.txt
    /usr/bin/python3 bench/plot_sweep.py sweep.txt docs/planning-sweep.png

Reads the table that `planning_bench --sweep` prints; needs Debian's
python3-matplotlib. Left: planning seconds against deliveries at 100
couriers; right: against couriers at 3,200 deliveries; one core and every
core in each.
"""

import sys

import matplotlib

matplotlib.use("Agg")  # no display: render straight to the file
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import ticker  # noqa: E402


def read_sweep(lines):
    """Rows (series, size, one-core seconds, all-core seconds) of the sweep's table."""
    rows = []
    in_table = False
    for line in lines:
        fields = line.split()
        if fields[:1] == ["sweep"]:
            in_table = True
            continue
        if not in_table or len(fields) < 4:
            continue
        if fields[0] in ("deliveries", "couriers"):
            rows.append((fields[0], int(fields[1]), float(fields[2]), float(fields[3])))
        elif fields[0] == "metro":
            rows.append(("metro", 12000, float(fields[1]), float(fields[2])))
    return rows


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: plot_sweep.py SWEEP_OUTPUT PNG\n")
        return 2
    with open(argv[1], encoding="utf-8") as source:
        rows = read_sweep(source)
    if not rows:
        sys.stderr.write(f"{argv[1]}: no sweep table found\n")
        return 1

    figure, axes = plt.subplots(1, 2, figsize=(10, 4.2))
    for axis, series, label in ((axes[0], "deliveries", "deliveries (100 couriers)"),
                                (axes[1], "couriers", "couriers (3,200 deliveries)")):
        points = sorted(row for row in rows if row[0] == series)
        sizes = [row[1] for row in points]
        axis.loglog(sizes, [row[2] for row in points], "o-", label="one core")
        axis.loglog(sizes, [row[3] for row in points], "s-", label="every core")
        if series == "deliveries":
            for name, size, single, every in (row for row in rows if row[0] == "metro"):
                axis.loglog([size], [single], "v", color="C0", label="metro, one core")
                axis.loglog([size], [every], "^", color="C1", label="metro, every core")
        # The swept sizes themselves on the axis, not powers of ten.
        axis.set_xticks(sizes, [f"{size:,}" for size in sizes])
        axis.xaxis.set_minor_locator(ticker.NullLocator())
        axis.set_xlabel(label)
        axis.set_ylabel("planning seconds")
        axis.grid(True, which="both", alpha=0.3)
        axis.legend()
    figure.suptitle("Planning time, one core against every core of the pool")
    figure.tight_layout()
    figure.savefig(argv[2], dpi=100)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
