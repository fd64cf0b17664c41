"""decisions: the tool's --decisions document, as typed records that replay
to the planner's plans."""

import json

import pytest

import insertion_heuristics as ih
from package_support import WORKED_EXAMPLE, tool_output


@pytest.mark.parametrize("name", ["city_morning.json", "under_way.json", "worked_example.json", "lc101.json"])
def test_records_hold_the_tools_document_and_replay_to_the_plan(document_path, name):
    path = document_path(name)
    decided = ih.decisions(path)
    assert (0, decided.text) == tool_output("--decisions", path)
    assert decided.error is None
    instance = json.loads(path.read_text(encoding="utf-8"))
    starts = instance.get("starts") or []
    previous = instance.get("previous_plans") or []
    couriers = instance["num_plans_to_create"]
    plans = [([starts[k]] if k < len(starts) else []) + (previous[k] or [] if len(previous) >= couriers else [])
             for k in range(couriers)]
    for decision in decided.decisions:
        assert decision.courier is not None and decision.positions is not None
        plan = plans[decision.courier]
        if decision.kind == "not_started":
            plan.insert(decision.positions[0], decision.delivery[0])
        plan.insert(decision.positions[-1], decision.delivery[1])
        trials = [a for a in decision.alternatives if a.reason is None]
        if trials and decision.difference is not None:
            assert decision.margin == trials[0].difference - decision.difference
    assert plans == ih.plan(path).plans


def test_the_worked_example_as_records():
    under_way, not_started = ih.decisions(WORKED_EXAMPLE).decisions
    assert (under_way.kind, under_way.delivery, under_way.courier, under_way.positions) == ("in_progress", (1, 2), 1, [1])
    assert under_way.alternatives == [] and under_way.margin is None and under_way.sort_key is None
    assert (not_started.courier, not_started.positions, not_started.difference) == (1, [1, 3], 50)
    assert not_started.alternatives == [ih.Alternative(courier=0, positions=[1, 2], difference=80, reason=None,
                                                       text=None)]
    assert not_started.margin == 30
    assert ih.decisions(WORKED_EXAMPLE, alternatives=0).decisions[1].alternatives == []


def test_a_failing_run_comes_back_with_its_error_and_set_asides_name_their_place():
    instance = json.loads(WORKED_EXAMPLE.read_text(encoding="utf-8"))
    instance["starts"] = [0]
    decided = ih.decisions(json.dumps(instance))
    assert decided.error == "NO ASSIGNMENT FOUND (in progress)"
    (last,) = decided.decisions
    assert last.courier is None and last.alternatives[0].reason == "empty_plan"

    instance = json.loads(WORKED_EXAMPLE.read_text(encoding="utf-8"))
    instance["deliveries_not_started"].append([3, 0])
    assert ih.decisions(json.dumps(instance)).set_aside == [
        ih.SetAside(kind="not_started", delivery=(3, 0), reason="drop_planned", where="start", courier=0)]


def test_refusals():
    with pytest.raises(ih.DocumentError):
        ih.decisions(b'{"num_plans_to_create": "two"}')
    with pytest.raises(ValueError):
        ih.decisions(WORKED_EXAMPLE, alternatives=-1)
