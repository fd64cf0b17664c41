"""Why each delivery went where it did: the planner's decisions as records."""

import json
from dataclasses import dataclass
from typing import Any, Literal, Optional

from . import _native
from .planning import Document, _answered, document_text

__all__ = ["Alternative", "Decision", "SetAside", "Decisions", "decisions"]

DeliveryKind = Literal["in_progress", "not_started"]


@dataclass(frozen=True)
class Alternative:
    """Another courier's best trial (for a delivery under way, another drop
    position on its courier), or why that courier has none: reason is
    "empty_plan", "over_capacity" (every trial breaches its capacity) or
    "walk_fails" (text says where the walk reads beyond the data); then
    positions and difference are None."""

    courier: int
    positions: Optional[list[int]]
    difference: Optional[int]
    reason: Optional[str]
    text: Optional[str]

    @classmethod
    def from_json(cls, member: dict[str, Any]) -> "Alternative":
        return cls(member["courier"], member.get("positions"), member.get("difference"), member.get("reason"),
                   member.get("text"))


@dataclass(frozen=True)
class Decision:
    """One delivery in the planner's order. positions count as the planner's
    insertion does: [drop] under way, [pickup, drop] otherwise, each an
    index in the plan the insertion makes. sort_key is None for a drop node
    without a window start (those go last). courier, positions and
    difference are None only for the delivery the run ended at. margin is
    the best alternative trial's difference less the chosen one's."""

    order: int
    kind: DeliveryKind
    delivery: tuple[int, int]
    sort_key: Optional[int]
    courier: Optional[int]
    positions: Optional[list[int]]
    difference: Optional[int]
    alternatives: list[Alternative]
    margin: Optional[int]

    @classmethod
    def from_json(cls, member: dict[str, Any]) -> "Decision":
        first, drop = member["delivery"]
        return cls(member["order"], member["kind"], (first, drop), member["sort_key"], member["courier"],
                   member["positions"], member["difference"],
                   [Alternative.from_json(alternative) for alternative in member["alternatives"]], member["margin"])


@dataclass(frozen=True)
class SetAside:
    """A delivery the planner skips: its drop node already stands in courier
    `courier`'s start or previous plan (`where`)."""

    kind: DeliveryKind
    delivery: tuple[int, int]
    reason: str
    where: Literal["start", "previous_plan"]
    courier: int


@dataclass(frozen=True)
class Decisions:
    """The decisions in the planner's order, the deliveries set aside, and
    where planning failed, its error text (the last decision is then the
    delivery it stopped at, unless the run stopped before it). text is the
    decisions document."""

    decisions: list[Decision]
    set_aside: list[SetAside]
    error: Optional[str]
    text: str

    @classmethod
    def from_text(cls, text: str) -> "Decisions":
        document = json.loads(text)
        set_aside = [SetAside(entry["kind"], (entry["delivery"][0], entry["delivery"][1]), entry["reason"],
                              entry["where"], entry["courier"]) for entry in document["set_aside"]]
        return cls([Decision.from_json(decision) for decision in document["decisions"]], set_aside,
                   document.get("error"), text)


def decisions(document: Document, *, alternatives: Optional[int] = None,
              timeout: Optional[float] = None) -> Decisions:
    """Plans the document as :func:`plan` does and tells why each delivery
    went where it did: ``insertion-plan --decisions``'s document, as records.
    A run that fails is no exception here: its decisions up to the failure
    come back with `error` set.

    :param document: the instance document
    :param alternatives: keep only this many best alternatives per decision
    :param timeout: the call's deadline in seconds, None for none
    :raises DocumentError: a document that does not decode
    :raises ValueError: a negative `alternatives`"""
    if alternatives is not None and alternatives < 0:
        raise ValueError("alternatives must be 0 or more")
    text = _answered(_native.decisions(document_text(document), alternatives, timeout), None)
    return Decisions.from_text(text)
