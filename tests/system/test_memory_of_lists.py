"""Lists of rows that carry long texts are written out a row at a time, so that a page of some
240 MB costs the engine a bound rather than twice its answer."""

import json

import pytest
import requests

from test_large_documents import MB, start
from test_request_memory import post_measured

pytestmark = pytest.mark.memory

ROWS = 8
TEXT = 15 * MB  # two long texts a row: the page answers some 240 MB
OLDEST = list(range(ROWS))
NEWEST = list(reversed(OLDEST))


class Sql(str):
    """A value written into the statement as it stands, rather than sent as a parameter."""


NOW = Sql("now()")


def long(letter, size=TEXT):
    """A text of `size` times `letter`, made by the database."""
    return Sql(f"repeat('{letter}', {size})")


def in_json(key, letter):
    """A JSON object whose member `key` holds a long text."""
    return Sql(f"jsonb_build_object('{key}', {long(letter)})")


def rows_of(n):
    """Row `n` of each list, each later than the one before: its table and its columns."""
    later = Sql(f"now() + {n} * interval '1 second'")
    no_list = Sql("to_jsonb('[]'::text)")
    return [
        # Paused, so that the dispatcher leaves the tasks as they are.
        ("task_queue", {"task_id": f"q{n}", "project_id": "7", "title": f"q{n}",
                        "description": long("d"), "task_type": "dev", "status": "paused",
                        "error_msg": long("e"), "created_at": later, "updated_at": NOW}),
        ("human_task_nodes", {"project_id": "7", "title": f"h{n}", "desc": long("d"),
                              "reply_content": long("r"), "created_at": later, "updated_at": NOW}),
        ("skills", {"skill_id": f"s{n}", "version": 1, "name": f"s{n}", "notes": long("n"),
                    "definition": in_json("steps", "s"), "created_at": NOW, "updated_at": NOW}),
        ("flow_definitions", {"flow_id": f"f{n}", "name": f"f{n}", "description": long("d"),
                              "yaml_content": long("y"), "nodes_json": Sql("'{}'"),
                              "created_at": NOW, "updated_at": later}),
        ("flow_instances", {"instance_id": f"i{n}", "flow_id": "f0", "project_id": "7",
                            "context": in_json("k", "c"), "error_message": long("e"),
                            "created_at": NOW, "updated_at": later}),
        ("agents", {"agent_id": f"a{n}", "project_id": "7", "name": f"a{n}", "role": "r",
                    "type": "worker", "owner_id": "u", "role_description": long("d"),
                    "responsibility_boundary": long("b"), "created_at": later, "updated_at": NOW}),
        ("agent_runs", {"run_id": f"r{n}", "agent_id": "a0", "trigger_mode": "manual",
                        "project_id": "7", "result": long("r"), "error": long("e"),
                        "status": "completed", "created_at": later, "updated_at": NOW}),
        ("agent_configs", {"config_id": f"c{n}", "agent_id": "a0", "project_id": "7",
                           "system_prompt": long("p"), "xml_content": long("x"),
                           "enabled": Sql("false"), "created_at": NOW, "updated_at": NOW}),
        ("dashboard_cards", {"project_id": Sql("7"), "title": f"d{n}", "sql_text": long("s"),
                             "html_option": long("h"), "position": n, "created_at": NOW,
                             "updated_at": NOW}),
        ("objectives", {"project_id": "7", "title": f"o{n}", "description": long("d", 2 * TEXT),
                        "created_at": NOW, "updated_at": NOW}),
        ("risk_registry", {"project_id": "7", "title": f"k{n}", "description": long("d"),
                           "mitigation": long("m"), "created_at": later, "updated_at": NOW}),
        ("change_logs", {"project_id": "7", "entity_type": "task", "entity_id": f"g{n}",
                         "action": "update", "reason": long("r"), "rollback_point": long("p"),
                         "created_at": later}),
        ("marketing_campaigns", {"project_id": "7", "name": f"m{n}", "goal": long("g", 2 * TEXT),
                                 "created_at": later, "updated_at": NOW}),
        ("agent_trust_profiles", {"project_id": "7", "agent_id": f"t{n}", "score": ROWS - n,
                                  "notes": long("n", 2 * TEXT), "created_at": NOW,
                                  "updated_at": NOW}),
        ("backup_records", {"project_id": Sql("7"), "backup_type": "full", "status": "failed",
                            "checksum": f"b{n}", "error_msg": long("e", 2 * TEXT),
                            "created_at": later, "updated_at": NOW}),
        ("org_documents", {"project_id": "7", "title": f"w{n}", "content": long("c", 2 * TEXT),
                           "generated_at": later, "created_at": NOW}),
        ("decision_traces", {"project_id": "7", "trace_id": f"x{n}", "entity_type": "role",
                             "llm_reasoning": long("l", 2 * TEXT), "created_at": later}),
        ("cockpit_alerts", {"project_id": "7", "metric": f"y{n}", "message": long("m", 2 * TEXT),
                            "created_at": later}),
        ("deploy_jobs", {"project_id": Sql("7"), "config_id": Sql("1"), "status": "failed",
                         "product_url": f"j{n}", "build_log": long("b"), "deploy_log": long("d"),
                         "created_at": NOW, "updated_at": NOW}),
        ("optimization_reports", {"report_id": f"z{n}", "level": "agent",
                                  "trigger_type": "manual", "target_type": "agent",
                                  "summary": long("s"), "optimized_prompt": long("p"),
                                  "created_at": later, "updated_at": NOW}),
        ("ai_reports", {"project_id": "7", "title": f"v{n}",
                        "content": Sql(f"jsonb_build_object('text', {long('c', 2 * TEXT)})"),
                        "created_at": later}),
        ("media_tasks", {"task_id": f"e{n}", "project_id": "7", "task_type": "image",
                         "status": "failed", "prompt": long("p"), "error": long("e"),
                         "created_at": NOW, "updated_at": NOW}),
        ("role_template_records", {"category": "long", "role_key": f"rt{n}",
                                   "role_name": f"rt{n}", "role_description": long("d"),
                                   "responsibility_boundary": long("b"), "created_at": NOW,
                                   "updated_at": NOW}),
        # A case keeps its lists as JSON texts, each inside a JSON string.
        ("arbitration_cases", {"project_id": "7", "topic": f"ac{n}", "status": "resolved",
                               "agent_proposals": no_list, "conflict_points": no_list,
                               "participant_ids": no_list, "final_decision": long("f"),
                               "escalation_reason": long("r"), "created_at": later,
                               "updated_at": NOW}),
        ("knowledge_bases", {"kb_id": f"kb{n}", "name": f"kb{n}",
                             "description": long("d", 2 * TEXT), "kb_type": "project",
                             "company_id": "c1", "project_id": "7", "created_at": later,
                             "updated_at": NOW}),
        ("agent_task_logs", {"task_id": "q0", "event_type": f"l{n}",
                             "message": long("m", 2 * TEXT), "created_at": later,
                             "updated_at": NOW}),
        ("role_versions", {"role_id": "a0", "version": n + 1, "prompt": long("p", 2 * TEXT),
                           "output_format": f"o{n}", "created_at": NOW}),
        ("connector_audit_logs", {"connector_id": "cx", "action": f"ca{n}", "status": "success",
                                  "request": in_json("q", "q"), "review_note": long("n"),
                                  "created_at": later}),
        ("acceptance_records", {"accept_id": f"ar{n}", "project_id": "7", "task_id": f"at{n}",
                                "executor_id": "a0", "acceptor_id": "a1", "verdict": "redo",
                                "report": long("r"), "human_reply": long("h"),
                                "created_at": later}),
        ("role_experiences", {"role_id": "a0", "task_id": f"re{n}", "content": long("c"),
                              "sop": in_json("s", "s"), "created_at": later}),
        # Of a stage no project reaches, so that each entry is weighed and none is offered.
        ("capability_catalog", {"capability_id": f"cc{n}", "name": f"cc{n}",
                                "stage_tag": "unreached", "description": long("d", 2 * TEXT),
                                "created_at": NOW}),
        ("resume_assessments", {"project_id": "7", "task_id": f"u{n}",
                                "context_note": long("c", 2 * TEXT), "created_at": later}),
    ]


def fill(engine, n):
    """Writes row `n` of each list: a value of `Sql` as it stands, any other as a parameter."""
    for table, columns in rows_of(n):
        names = ", ".join(f'"{name}"' for name in columns)
        marks = ", ".join(value if isinstance(value, Sql) else "%s" for value in columns.values())
        sent = [value for value in columns.values() if not isinstance(value, Sql)]
        engine.database.query(f"INSERT INTO {table} ({names}) VALUES ({marks})", *sent)


CASES = [
    ("/agent/tasks?project_id=7", "task_id", "q", NEWEST,
     {"description": "d" * TEXT, "error_msg": "e" * TEXT}),
    ("/projects/7/autoops/human-tasks", "title", "h", NEWEST,
     {"desc": "d" * TEXT, "reply_content": "r" * TEXT}),
    ("/agent-org/skills", "skill_id", "s", NEWEST,
     {"notes": "n" * TEXT, "definition": json.dumps({"steps": "s" * TEXT})}),
    ("/flow/definitions", "flow_id", "f", NEWEST,
     {"description": "d" * TEXT, "yaml_content": "y" * TEXT}),
    ("/flow/instances?project_id=7", "instance_id", "i", NEWEST,
     {"context": json.dumps({"k": "c" * TEXT}), "error_message": "e" * TEXT}),
    ("/agent-org/agents?project_id=7", "agent_id", "a", OLDEST,
     {"role_description": "d" * TEXT, "responsibility_boundary": "b" * TEXT}),
    ("/agent-runs?project_id=7", "run_id", "r", NEWEST, {"result": "r" * TEXT, "error": "e" * TEXT}),
    ("/agent-configs?project_id=7", "config_id", "c", OLDEST,
     {"system_prompt": "p" * TEXT, "xml_content": "x" * TEXT}),
    ("/ledger/cards?project_id=7", "title", "d", OLDEST,
     {"sql_text": "s" * TEXT, "html_option": "h" * TEXT}),
    ("/projects/7/autoops/objectives", "title", "o", OLDEST, {"description": "d" * (2 * TEXT)}),
    ("/projects/7/autoops/risk-registry", "title", "k", NEWEST,
     {"description": "d" * TEXT, "mitigation": "m" * TEXT}),
    ("/projects/7/autoops/change-log", "entity_id", "g", NEWEST,
     {"reason": "r" * TEXT, "rollback_point": "p" * TEXT}),
    ("/projects/7/autoops/resume-assessments", "task_id", "u", NEWEST,
     {"context_note": "c" * (2 * TEXT)}),
    ("/marketing/campaigns?project_id=7", "name", "m", NEWEST, {"goal": "g" * (2 * TEXT)}),
    ("/trust/profiles?project_id=7", "agent_id", "t", OLDEST, {"notes": "n" * (2 * TEXT)}),
    ("/backup/history?project_id=7", "checksum", "b", NEWEST, {"error_msg": "e" * (2 * TEXT)}),
    ("/projects/7/autoops/org-documents", "title", "w", NEWEST, {"content": "c" * (2 * TEXT)}),
    ("/projects/7/org/decision-traces", "trace_id", "x", NEWEST,
     {"llm_reasoning": "l" * (2 * TEXT)}),
    ("/ledger/cockpit/alerts?project_id=7", "metric", "y", NEWEST, {"message": "m" * (2 * TEXT)}),
    ("/deploy/history?project_id=7", "product_url", "j", NEWEST,
     {"build_log": "b" * TEXT, "deploy_log": "d" * TEXT}),
    ("/projects/7/autoops/report", "title", "v", NEWEST,
     {"content": json.dumps({"text": "c" * (2 * TEXT)})}),
    ("/media/tasks?project_id=7", "task_id", "e", NEWEST, {"prompt": "p" * TEXT, "error": "e" * TEXT}),
    ("/agent-org/role-templates?category=long", "role_key", "rt", OLDEST,
     {"role_description": "d" * TEXT, "responsibility_boundary": "b" * TEXT}),
    ("/arbitrator/cases?project_id=7", "topic", "ac", NEWEST,
     {"final_decision": "f" * TEXT, "escalation_reason": "r" * TEXT}),
    ("/kb/bases?company_id=c1&project_id=7", "kb_id", "kb", NEWEST,
     {"description": "d" * (2 * TEXT)}),
    ("/agent/tasks/q0/logs?project_id=7", "event_type", "l", NEWEST, {"message": "m" * (2 * TEXT)}),
    ("/projects/7/autoops/roles/a0/versions", "output_format", "o", NEWEST,
     {"prompt": "p" * (2 * TEXT)}),
    ("/connectors/audit", "action", "ca", NEWEST,
     {"request": json.dumps({"q": "q" * TEXT}), "review_note": "n" * TEXT}),
    ("/projects/7/autoops/acceptance-records", "accept_id", "ar", NEWEST,
     {"report": "r" * TEXT, "human_reply": "h" * TEXT}),
    ("/projects/7/autoops/roles/a0/experiences", "task_id", "re", NEWEST,
     {"content": "c" * TEXT, "sop": json.dumps({"s": "s" * TEXT})}),
    # Eight agents with no parent: eight roots, none with children.
    ("/agent-org/tree?project_id=7", "agent.agent_id", "a", OLDEST,
     {"agent.role_description": "d" * TEXT, "agent.responsibility_boundary": "b" * TEXT,
      "children": None}),
    ("/projects/7/org/capabilities", "capability_id", "cc", [], {}),
    ("/optimization/reports", "report_id", "z", NEWEST,
     {"summary": "s" * TEXT, "optimized_prompt": "p" * TEXT}),
]


def at(row, name):
    """The member `name` of a row, where "a.b" is the member b of its member a."""
    for key in name.split("."):
        row = row.get(key) if isinstance(row, dict) else None
    return row


# Where the rows stand in an answer whose data is an object.
LISTS = ["list", "tasks", "roles"]


@pytest.mark.timeout(900)
def test_pages_of_long_rows_cost_the_engine_a_bound(engine):
    auth = start(engine)
    for feature in ["arbitrator", "backup", "deploy", "marketing_engine", "trust"]:
        answer = requests.put(f"{engine.url}/api/v1/features/{feature}", auth=auth, timeout=60,
                              json={"project_id": 7, "enabled": True}).json()
        assert answer["code"] == 0, answer
    for n in range(ROWS):
        fill(engine, n)

    rises = {}
    for path, key, prefix, order, texts in CASES:
        answer, rise = post_measured(engine, path, None, method="GET", auth=auth)
        reply = answer.json()
        assert (answer.status_code, reply["code"], reply["message"]) == (200, 0, "success"), path
        data = reply["data"]
        rows = data if isinstance(data, list) else next(data[k] for k in LISTS if k in data)
        assert [at(row, key) for row in rows] == [f"{prefix}{n}" for n in order], path
        for row in rows:
            assert {name: at(row, name) for name in texts} == texts, path
        if isinstance(data, dict) and "total" in data:
            assert (data["total"], data.get("page", 1)) == (ROWS, 1), path
        if isinstance(data, dict) and "roles" in data:
            assert list(data) == ["categories", "roles"], path
        if rise >= 400 * MB:
            rises[path] = (rise // MB, len(answer.content) // MB)
        del answer, reply, data, rows
    assert rises == {}, "past the bound: (rise, answer) in MB"
