"""What a knowledge base's own row keeps (its name and description) counts against
`agent.max_disk` with the rest of its project's take: a base that would pass the bound is refused
with 1001, names the setting and leaves nothing written, a company's base on an engine of several
projects counts to the project whose request makes it, and the count holds across a restart."""

import pytest

from signing import grant
from test_project_rows import MiB, filled, greedy_and_neighbour, refused, rows, text
from test_project_stores import answer_of, as_root  # noqa: F401 (run as root, as those are)


def new_base(project, description, kb_type="project", **arguments):
    return answer_of(project, "POST", "/kb/bases", **arguments,
                     json={"name": "notes", "description": description, "kb_type": kb_type,
                           "company_id": "1"})


def made(answer):
    assert answer.ok and answer.json()["code"] == 0, answer.text[:2000]
    return answer.json()["data"]


@pytest.mark.timeout(600)
def test_a_base_past_the_bound_is_refused_and_leaves_nothing_and_stays_counted(engine):
    bound = 64 * MiB
    project = filled(engine, bound, 3 * MiB)

    # Neither a project's base nor a company's fits a description of more than the room left.
    refused(new_base(project, text(4 * MiB)), bound)
    refused(new_base(project, text(4 * MiB), kb_type="company", company_id=1), bound)
    assert rows(engine, "knowledge_bases") == 0

    # What fits is kept, and takes the room that it keeps.
    made(new_base(project, text(2 * MiB)))
    refused(new_base(project, text(2 * MiB)), bound)
    assert rows(engine, "knowledge_bases") == 1

    # Counted again at start.
    engine.stop()
    engine.start()
    refused(new_base(project, text(2 * MiB), kb_type="company", company_id=1), bound)
    assert rows(engine, "knowledge_bases") == 1
    made(new_base(project, "small"))


@pytest.mark.timeout(600)
def test_a_company_base_counts_to_the_project_whose_request_makes_it(engine):
    bound, size = 16 * MiB, 5_000_000
    greedy, neighbour = greedy_and_neighbour(engine, bound)
    for project in ("9", "8"):
        grant(engine, project, company_id="1")

    def company_base(project):
        return new_base(project, text(size), kb_type="company", company_id=1)

    # Project 9 fills its own room with the company's bases.
    made_by_greedy = 0
    while (answer := company_base(greedy)).ok and answer.json()["code"] == 0:
        assert answer.json()["data"]["project_id"] == "", answer.text[:2000]
        made_by_greedy += 1
        assert made_by_greedy < 5
    refused(answer, bound)
    assert made_by_greedy == 3

    def neighbour_makes_one():
        base = made(company_base(neighbour))
        assert "charged_project_id" not in base, base.keys()

    # Its neighbour still makes one, and neither's charge is shown.
    neighbour_makes_one()
    query = engine.database.query
    assert query("SELECT charged_project_id, count(*) FROM knowledge_bases"
                 " GROUP BY charged_project_id ORDER BY charged_project_id") == [("8", 1), ("9", 3)]
    listed = answer_of(neighbour, "GET", "/kb/bases", company_id=1, params={"company_id": "1"})
    assert listed.ok and len(listed.json()["data"]) == 4, listed.text[:2000]
    assert "charged_project_id" not in listed.text

    # The counts are taken again at start, each to its project.
    engine.stop()
    engine.start()
    refused(company_base(greedy), bound)
    neighbour_makes_one()
    assert rows(engine, "knowledge_bases") == 5
