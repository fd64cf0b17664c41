#!/usr/bin/python3
"""How time windows and capacities spread the deliveries over the couriers.

Plans an instance document as it is and with its windows, its capacities or
both left out, and prints per variant the couriers that leave their start,
the busiest courier's share of the stops, and the scores' parts:

    PYTHONPATH=build/python /usr/bin/python3 bench/plan_shape.py lc1_10_1.json

The document is typically a converted Li & Lim file
(`insertion-plan convert li-lim data/li-lim/lc1_10_1.txt -o lc1_10_1.json`).
"""

import argparse
import json
import statistics
import sys
import time

import insertion_heuristics as ih

WINDOW_KEYS = ("node_time_windows", "start_time_windows")
CAPACITY_KEYS = ("courier_capacities", "start_utilizations", "node_demands")


def without(document, keys):
    return {key: value for key, value in document.items() if key not in keys}


def scaled_capacities(document, factor):
    return dict(document, courier_capacities=[int(capacity * factor) for capacity in
                                              document.get("courier_capacities", [])])


def weighted_windows(document, weight_factor):
    return dict(document, **{key: [dict(window, weight=window.get("weight", 0) * weight_factor)
                                   for window in document.get(key, [])] for key in WINDOW_KEYS})


def variants(document, factor):
    """(name, document) of every variant, the document as it is first."""
    tight = f"capacities x{factor:g}"
    yield "windows and capacities", document
    yield "capacities, no windows", without(document, WINDOW_KEYS)
    yield "windows, no capacities", without(document, CAPACITY_KEYS)
    yield "windows at 10 times their weight", weighted_windows(document, 10)
    yield "neither", without(document, WINDOW_KEYS + CAPACITY_KEYS)
    if document.get("courier_capacities"):
        yield f"windows and {tight}", scaled_capacities(document, factor)
        yield f"{tight}, no windows", scaled_capacities(without(document, WINDOW_KEYS), factor)


def shape(document):
    started = time.perf_counter()
    explanation = ih.explain(document, log="off")
    seconds = time.perf_counter() - started
    stops = [len(plan.stops) - 1 for plan in explanation.plans]  # beyond the start node
    used = sorted((count for count in stops if count > 0), reverse=True)
    late_stops = sum(1 for plan in explanation.plans for stop in plan.stops
                     if any(window.late for window in stop.windows) and stop.position > 0)
    return {
        "couriers": len(stops),
        "used": len(used),
        "stops": sum(used),
        "busiest": used[0] if used else 0,
        "median_used": statistics.median(used) if used else 0,
        "lateness": sum(plan.weighted_lateness for plan in explanation.plans),
        "half_elapsed": sum(plan.half_elapsed for plan in explanation.plans),
        "late_stops": late_stops,
        "seconds": seconds,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("documents", nargs="+", help="instance documents")
    parser.add_argument("--factor", type=float, default=0.25,
                        help="the tighter capacities' share of the document's (default 0.25)")
    arguments = parser.parse_args()
    print("| instance | variant | couriers out | stops | busiest courier | median of those out "
          "| late stops | weighted lateness | half elapsed |")
    print("|---|---|---|---|---|---|---|---|---|")
    for path in arguments.documents:
        with open(path, "rb") as document_file:
            document = json.load(document_file)
        name = path.rsplit("/", 1)[-1].removesuffix(".json")
        for variant, changed in variants(document, arguments.factor):
            row = shape(changed)
            share = row["busiest"] / row["stops"] if row["stops"] else 0
            print(f"| {name} | {variant} | {row['used']} of {row['couriers']} | {row['stops']} "
                  f"| {row['busiest']} ({share:.0%}) | {row['median_used']:g} | {row['late_stops']} "
                  f"| {row['lateness']:,} | {row['half_elapsed']:,} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
