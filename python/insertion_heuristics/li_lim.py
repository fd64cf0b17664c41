"""Li & Lim pickup-and-delivery benchmark files read into an Instance, by the
reader `insertion-plan convert li-lim` uses, with the same options:

    import insertion_heuristics as ih
    instance = ih.read_li_lim("data/li-lim/lc101.txt")
    ih.plan(instance.to_document())

Every courier starts at the depot (node 0); the durations are the Euclidean
distances with their fractions; each node has one hard window of weight 1,
from epoch + ready to epoch + due; capacities and demands are the file's."""

from __future__ import annotations

import os
from typing import Optional, Union

from . import _native
from .instance import Instance

__all__ = ["read_li_lim", "LI_LIM_EPOCH"]

LI_LIM_EPOCH = 1767225600
"""2026-01-01T00:00:00Z, the Unix time of a file's time 0 by default."""


def read_li_lim(path: Union[str, os.PathLike[str]], *, couriers: Optional[int] = None, epoch: int = LI_LIM_EPOCH,
                capacities: bool = True, in_progress: bool = False) -> Instance:
    """The instance of the Li & Lim file at `path`.

    `couriers` plans that many couriers instead of the file's vehicle count;
    `capacities=False` leaves out capacities, start loads and demands;
    `in_progress=True` puts the first fifth of the couriers (at least one) on
    their way, each carrying two parcels and holding one more delivery in a
    previous plan. A file not of that format raises ValueError naming the
    path, the line and what is wrong there."""
    with open(path, "rb") as file:
        text = file.read()
    try:
        document = _native.li_lim_document(text, epoch, couriers, capacities, in_progress)
    except ValueError as error:
        raise ValueError(f"{os.fspath(path)}: {error}") from None
    return Instance.from_document(document)
