"""explain and timeline_svg: the command-line tool's --explain-json document
and --svg picture, to the byte; dataclasses whose figures hang together as
the penalty's; the stops as records and as a pandas frame."""

import json

import pytest

import insertion_heuristics as ih
from package_support import DOCUMENT_NAMES, WORKED_EXAMPLE, tool_explanation, tool_output

MAX_SCORE = 2147483647


def wrapped(value):
    value %= 1 << 64
    return value - (1 << 64) if value >= 1 << 63 else value


def assert_consistent(explanation, plans):
    """The figures of each plan agree with each other and with its plan."""
    assert [plan.nodes for plan in explanation.plans] == plans
    assert explanation.score_sum == wrapped(sum(plan.score for plan in explanation.plans))
    for courier, plan in enumerate(explanation.plans):
        assert plan.courier == courier
        if plan.capacity_breached:
            assert plan.score == MAX_SCORE and plan.breach_position == len(plan.stops) - 1
            assert plan.stops[-1].capacity_breach and plan.stops[-1].room_after < 0
        else:
            assert plan.score == wrapped(plan.weighted_lateness + plan.half_elapsed)
            assert plan.unscored_nodes == []
        assert plan.weighted_lateness == wrapped(sum(stop.lateness_cost for stop in plan.stops))
        for stop, following in zip(plan.stops, plan.stops[1:]):
            assert stop.leaves and following.arrival == wrapped(stop.departure + stop.travel_to_next)
        for position, stop in enumerate(plan.stops):
            assert stop.position == position
            assert stop.service_start == wrapped(stop.arrival + stop.wait)
            assert stop.lateness_cost == wrapped(sum(window.cost for window in stop.windows))
        if plan.stops and not plan.capacity_breached:
            assert plan.stops[-1].departure is None
            assert plan.elapsed == wrapped(plan.stops[-1].service_start - plan.start_eta)


@pytest.mark.parametrize("name", DOCUMENT_NAMES)
def test_explain_equals_the_tools_explain_json(name, document_path):
    path = document_path(name)
    status, expected = tool_explanation(path)
    assert status == 0, expected
    explanation = ih.explain(path.read_bytes(), title=name, log="off")
    assert explanation.text == expected
    assert explanation.title == name
    assert_consistent(explanation, ih.plan(path.read_bytes(), log="off").plans)


def test_explain_prints_each_stops_arrival_for_the_worked_example():
    explanation = ih.explain(WORKED_EXAMPLE.read_bytes(), log="off")
    rows = [(plan.courier, stop.node, stop.kind, stop.arrival, stop.wait, stop.departure)
            for plan in explanation.plans for stop in plan.stops]
    # Courier 1 leaves node 1 at 0, reaches pickup 3 after 40 s, drop 2 after
    # 90 more, drop 4 after 70 more; 2 is due by 150 and 4 by 200: on time.
    assert rows == [(0, 0, "start", 0, 0, None), (1, 1, "start", 0, 0, 0), (1, 3, "pickup", 40, 0, 40),
                    (1, 2, "drop", 130, 0, 130), (1, 4, "drop", 200, 0, None)]
    assert [plan.score for plan in explanation.plans] == [0, 100]
    assert explanation.plans[1].stops[2].windows == [
        ih.WindowLateness(from_time=0, to_time=150, weight=1, is_hard=False, late=False, lateness=0, cost=0)]


def test_a_hosts_solution_is_explained_as_the_tool_explains_it(tmp_path, document_path):
    cases = {
        # A solution the host changed: courier 1's stops reversed after its start.
        "worked_example.json": [[0], [1, 4, 2, 3]],
        "city_morning.json": None,  # filled below: the planned plans, moved one courier along
    }
    for name, plans in cases.items():
        path = document_path(name)
        if plans is None:
            planned = ih.plan(path.read_bytes(), log="off").plans
            plans = [planned[0][:1] + planned[1][1:], planned[1][:1] + planned[0][1:]] + planned[2:]
        solution_path = tmp_path / f"{name}.solution.json"
        solution_path.write_text(json.dumps({"plans": plans}))
        status, expected = tool_explanation(path, solution_path)
        assert status == 0, expected
        given = ih.Solution.from_text(solution_path.read_text())
        for solution in (given, given.text, given.text.encode(), {"plans": plans}, plans):
            explanation = ih.explain(path.read_bytes(), solution, title=name)
            assert explanation.text == expected
        assert_consistent(explanation, plans)


def test_a_capacity_breach_shows_its_stop_and_the_nodes_never_reached(tmp_path):
    document = {
        "num_plans_to_create": 1, "starts": [0], "car_duration_matrix": [[0, 10, 10], [10, 0, 10], [10, 10, 0]],
        "courier_capacities": [1], "start_utilizations": [0], "node_demands": [0, 2, -2],
        "pickup_nodes": [1], "drop_nodes": [2],
    }
    path = tmp_path / "breach.json"
    path.write_text(json.dumps(document))
    solution = tmp_path / "breach.solution.json"
    solution.write_text('{"plans": [[0, 1, 2]]}')
    status, expected = tool_explanation(path, solution)
    assert status == 0, expected
    explanation = ih.explain(document, [[0, 1, 2]], title="breach.json")
    assert explanation.text == expected
    plan = explanation.plans[0]
    assert (plan.score, plan.capacity_breached, plan.breach_position, plan.unscored_nodes) == (MAX_SCORE, True, 1, [2])
    assert plan.stops[1].room_after == -1 and plan.stops[1].capacity_breach
    assert_consistent(explanation, [[0, 1, 2]])


def test_explain_errors_are_the_tools_texts_in_their_class(tmp_path):
    worked = WORKED_EXAMPLE.read_bytes()
    cases = [
        # (instance, solution or None, error class)
        (worked, '{"plans": [[0]]}', ih.PlanningError),  # one plan for two couriers
        (worked, '{"plans": [[0], [1, 3, 2, 4]', ih.DocumentError),  # the solution does not decode
        (worked, '{"plans": [[0], [1, 9]]}', ih.PlanningError),  # a node outside the matrix, read while walking
        (b'{"num_plans_to_create": "two"}', '{"plans": []}', ih.DocumentError),
        (b'{"deliveries_not_started": [[1, 2]]}', None, ih.PlanningError),  # planning answers NO ASSIGNMENT FOUND
        (b"[", None, ih.DocumentError),
    ]
    for number, (instance, solution, error) in enumerate(cases):
        instance_path = tmp_path / f"instance{number}.json"
        instance_path.write_bytes(instance)
        solution_path = None
        if solution is not None:
            solution_path = tmp_path / f"solution{number}.json"
            solution_path.write_text(solution)
        status, tool_text = tool_explanation(instance_path, solution_path)
        assert status == 1, number
        with pytest.raises(ih.PlanningError) as raised:
            ih.explain(instance, solution, log="off")
        assert type(raised.value) is error, tool_text
        assert raised.value.text == tool_text.splitlines()[-1]


@pytest.mark.parametrize("name", DOCUMENT_NAMES)
def test_timeline_svg_is_the_tools_picture(name, document_path, tmp_path):
    path = document_path(name)
    status, expected = tool_output("--svg", path)
    assert status == 0, expected
    assert expected.startswith("<?xml") or expected.startswith("<svg")
    # A path is titled with its file name, as the tool titles it; a text is
    # titled as asked.
    assert ih.timeline_svg(path, log="off") == expected
    assert ih.timeline_svg(path.read_bytes(), title=path.name, log="off") == expected
    assert ih.timeline_svg(path.read_bytes(), log="off") != expected
    # A host's plans: the planned ones with the first two couriers' swapped.
    plans = ih.plan(path, log="off").plans
    if len(plans) >= 2:
        plans[0], plans[1] = plans[1][:1] + plans[0][1:], plans[0][:1] + plans[1][1:]
    solution = tmp_path / "solution.json"
    solution.write_text(json.dumps({"plans": plans}))
    status, expected = tool_output("--svg", path, solution)
    assert status == 0, expected
    assert ih.timeline_svg(path, solution, log="off") == expected
    assert ih.timeline_svg(path, plans, log="off") == expected


def test_timeline_svg_errors_are_the_tools_texts(tmp_path):
    worked = tmp_path / "worked.json"
    worked.write_bytes(WORKED_EXAMPLE.read_bytes())
    for number, (solution, error) in enumerate([('{"plans": [[0]]}', ih.PlanningError),
                                                ('{"plans": [', ih.DocumentError)]):
        solution_path = tmp_path / f"solution{number}.json"
        solution_path.write_text(solution)
        status, tool_text = tool_output("--svg", worked, solution_path)
        assert status == 1
        with pytest.raises(ih.PlanningError) as raised:
            ih.timeline_svg(worked, solution_path)
        assert type(raised.value) is error and raised.value.text == tool_text.splitlines()[-1]


def test_records_are_every_stop_with_its_courier_and_departure(document_path):
    explanation = ih.explain(document_path("city_morning.json"), log="off")
    records = ih.explain(document_path("city_morning.json"), log="off").to_records()
    stops = [(plan.courier, stop) for plan in explanation.plans for stop in plan.stops]
    assert len(records) == len(stops) and len({len(plan.stops) for plan in explanation.plans}) > 1
    for record, (courier, stop) in zip(records, stops):
        assert record["courier"] == stop.courier == courier
        assert record["departure"] == stop.departure
        assert list(record)[list(record).index("service_time") + 1] == "departure"
        # Plain values only: what json can write.
        assert json.loads(json.dumps(record)) == record
        assert record["windows"] == [
            {"from_time": w.from_time, "to_time": w.to_time, "weight": w.weight, "is_hard": w.is_hard,
             "late": w.late, "lateness": w.lateness, "cost": w.cost} for w in stop.windows]
        assert {key: value for key, value in record.items() if key not in ("departure", "windows")} == {
            key: value for key, value in vars(stop).items() if key != "windows"}
    assert any(record["departure"] is None for record in records)
    assert any(record["partner"] is not None for record in records)


def test_the_frame_holds_the_records_with_empty_integers_kept_integer(document_path):
    pandas = pytest.importorskip("pandas", reason="pandas (python3-pandas) is not installed")
    explanation = ih.explain(document_path("city_morning.json"), log="off")
    frame = explanation.to_frame()
    records = explanation.to_records()
    assert list(frame.columns) == list(records[0]) and len(frame) == len(records)
    for name in ("partner", "departure", "room_after"):
        assert str(frame[name].dtype) == "Int64"
        assert [None if value is pandas.NA else value for value in frame[name]] == [r[name] for r in records]
    assert frame["courier"].tolist() == [r["courier"] for r in records]
    assert frame["arrival"].dtype.kind == "i" and frame["arrival"].tolist() == [r["arrival"] for r in records]
    assert frame["arrival_clock"].tolist() == [r["arrival_clock"] for r in records]
    assert frame.groupby("courier")["lateness_cost"].sum().tolist() == [
        plan.weighted_lateness for plan in explanation.plans]
