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
LATER = "now() + %s * interval '1 second'"


def fill(engine, n):
    """Row `n` of each list, each later than the one before."""
    query = engine.database.query
    # Paused, so that the dispatcher leaves the tasks as they are.
    query("INSERT INTO task_queue (task_id, project_id, title, description, task_type, status,"
          " error_msg, created_at, updated_at) VALUES (%s, '7', %s, repeat('d', %s), 'dev',"
          f" 'paused', repeat('e', %s), {LATER}, now())", f"q{n}", f"q{n}", TEXT, TEXT, n)
    query("INSERT INTO human_task_nodes (project_id, title, \"desc\", reply_content, created_at,"
          f" updated_at) VALUES ('7', %s, repeat('d', %s), repeat('r', %s), {LATER}, now())",
          f"h{n}", TEXT, TEXT, n)
    query("INSERT INTO skills (skill_id, version, name, notes, definition, created_at, updated_at)"
          " VALUES (%s, 1, %s, repeat('n', %s), jsonb_build_object('steps', repeat('s', %s)),"
          " now(), now())", f"s{n}", f"s{n}", TEXT, TEXT)
    query("INSERT INTO flow_definitions (flow_id, name, description, yaml_content, nodes_json,"
          f" created_at, updated_at) VALUES (%s, %s, repeat('d', %s), repeat('y', %s), '{{}}',"
          f" now(), {LATER})", f"f{n}", f"f{n}", TEXT, TEXT, n)
    query("INSERT INTO flow_instances (instance_id, flow_id, project_id, context, error_message,"
          " created_at, updated_at) VALUES (%s, 'f0', '7', jsonb_build_object('k', repeat('c', %s)),"
          f" repeat('e', %s), now(), {LATER})", f"i{n}", TEXT, TEXT, n)
    query("INSERT INTO agents (agent_id, project_id, name, role, type, owner_id, role_description,"
          " responsibility_boundary, created_at, updated_at) VALUES (%s, '7', %s, 'r', 'worker',"
          f" 'u', repeat('d', %s), repeat('b', %s), {LATER}, now())", f"a{n}", f"a{n}", TEXT, TEXT, n)
    query("INSERT INTO agent_runs (run_id, agent_id, trigger_mode, project_id, result, error,"
          " status, created_at, updated_at) VALUES (%s, 'a0', 'manual', '7', repeat('r', %s),"
          f" repeat('e', %s), 'completed', {LATER}, now())", f"r{n}", TEXT, TEXT, n)
    query("INSERT INTO agent_configs (config_id, agent_id, project_id, system_prompt, xml_content,"
          " enabled, created_at, updated_at) VALUES (%s, 'a0', '7', repeat('p', %s),"
          " repeat('x', %s), false, now(), now())", f"c{n}", TEXT, TEXT)
    query("INSERT INTO dashboard_cards (project_id, title, sql_text, html_option, position,"
          " created_at, updated_at) VALUES (7, %s, repeat('s', %s), repeat('h', %s), %s, now(),"
          " now())", f"d{n}", TEXT, TEXT, n)
    query("INSERT INTO objectives (project_id, title, description, created_at, updated_at) VALUES"
          " ('7', %s, repeat('d', %s), now(), now())", f"o{n}", 2 * TEXT)
    query("INSERT INTO risk_registry (project_id, title, description, mitigation, created_at,"
          f" updated_at) VALUES ('7', %s, repeat('d', %s), repeat('m', %s), {LATER}, now())",
          f"k{n}", TEXT, TEXT, n)
    query("INSERT INTO change_logs (project_id, entity_type, entity_id, action, reason,"
          f" rollback_point, created_at) VALUES ('7', 'task', %s, 'update', repeat('r', %s),"
          f" repeat('p', %s), {LATER})", f"g{n}", TEXT, TEXT, n)
    query("INSERT INTO marketing_campaigns (project_id, name, goal, created_at, updated_at) VALUES"
          f" ('7', %s, repeat('g', %s), {LATER}, now())", f"m{n}", 2 * TEXT, n)
    query("INSERT INTO agent_trust_profiles (project_id, agent_id, score, notes, created_at,"
          " updated_at) VALUES ('7', %s, %s, repeat('n', %s), now(), now())", f"t{n}", ROWS - n,
          2 * TEXT)
    query("INSERT INTO backup_records (project_id, backup_type, status, checksum, error_msg,"
          f" created_at, updated_at) VALUES (7, 'full', 'failed', %s, repeat('e', %s), {LATER},"
          " now())", f"b{n}", 2 * TEXT, n)
    query("INSERT INTO org_documents (project_id, title, content, generated_at, created_at) VALUES"
          f" ('7', %s, repeat('c', %s), {LATER}, now())", f"w{n}", 2 * TEXT, n)
    query("INSERT INTO decision_traces (project_id, trace_id, entity_type, llm_reasoning,"
          f" created_at) VALUES ('7', %s, 'role', repeat('l', %s), {LATER})", f"x{n}", 2 * TEXT, n)
    query("INSERT INTO cockpit_alerts (project_id, metric, message, created_at) VALUES ('7', %s,"
          f" repeat('m', %s), {LATER})", f"y{n}", 2 * TEXT, n)
    query("INSERT INTO deploy_jobs (project_id, config_id, status, product_url, build_log,"
          " deploy_log, created_at, updated_at) VALUES (7, 1, 'failed', %s, repeat('b', %s),"
          " repeat('d', %s), now(), now())", f"j{n}", TEXT, TEXT)
    query("INSERT INTO optimization_reports (report_id, level, trigger_type, target_type, summary,"
          f" optimized_prompt, created_at, updated_at) VALUES (%s, 'agent', 'manual', 'agent',"
          f" repeat('s', %s), repeat('p', %s), {LATER}, now())", f"z{n}", TEXT, TEXT, n)
    query("INSERT INTO ai_reports (project_id, title, content, created_at) VALUES ('7', %s,"
          f" jsonb_build_object('text', repeat('c', %s)), {LATER})", f"v{n}", 2 * TEXT, n)
    query("INSERT INTO media_tasks (task_id, project_id, task_type, status, prompt, error,"
          " created_at, updated_at) VALUES (%s, '7', 'image', 'failed', repeat('p', %s),"
          " repeat('e', %s), now(), now())", f"e{n}", TEXT, TEXT)
    query("INSERT INTO role_template_records (category, role_key, role_name, role_description,"
          " responsibility_boundary, created_at, updated_at) VALUES ('long', %s, %s,"
          " repeat('d', %s), repeat('b', %s), now(), now())", f"rt{n}", f"rt{n}", TEXT, TEXT)
    # A case keeps its lists as JSON texts, each inside a JSON string.
    query("INSERT INTO arbitration_cases (project_id, topic, status, agent_proposals,"
          " conflict_points, participant_ids, final_decision, escalation_reason, created_at,"
          " updated_at) VALUES ('7', %s, 'resolved', to_jsonb('[]'::text), to_jsonb('[]'::text),"
          f" to_jsonb('[]'::text), repeat('f', %s), repeat('r', %s), {LATER}, now())", f"ac{n}",
          TEXT, TEXT, n)
    query("INSERT INTO knowledge_bases (kb_id, name, description, kb_type, company_id, project_id,"
          f" created_at, updated_at) VALUES (%s, %s, repeat('d', %s), 'project', 'c1', '7', {LATER},"
          " now())", f"kb{n}", f"kb{n}", 2 * TEXT, n)
    query("INSERT INTO agent_task_logs (task_id, event_type, message, created_at, updated_at)"
          f" VALUES ('q0', %s, repeat('m', %s), {LATER}, now())", f"l{n}", 2 * TEXT, n)
    query("INSERT INTO role_versions (role_id, version, prompt, output_format, created_at) VALUES"
          " ('a0', %s, repeat('p', %s), %s, now())", n + 1, 2 * TEXT, f"o{n}")
    query("INSERT INTO connector_audit_logs (connector_id, action, status, request, review_note,"
          " created_at) VALUES ('cx', %s, 'success', jsonb_build_object('q', repeat('q', %s)),"
          f" repeat('n', %s), {LATER})", f"ca{n}", TEXT, TEXT, n)
    query("INSERT INTO acceptance_records (accept_id, project_id, task_id, executor_id,"
          " acceptor_id, verdict, report, human_reply, created_at) VALUES (%s, '7', %s, 'a0', 'a1',"
          f" 'redo', repeat('r', %s), repeat('h', %s), {LATER})", f"ar{n}", f"at{n}", TEXT, TEXT, n)
    query("INSERT INTO role_experiences (role_id, task_id, content, sop, created_at) VALUES"
          " ('a0', %s, repeat('c', %s), jsonb_build_object('s', repeat('s', %s)),"
          f" {LATER})", f"re{n}", TEXT, TEXT, n)
    # Of a stage no project reaches, so that each entry is weighed and none is offered.
    query("INSERT INTO capability_catalog (capability_id, name, stage_tag, description, created_at)"
          " VALUES (%s, %s, 'unreached', repeat('d', %s), now())", f"cc{n}", f"cc{n}", 2 * TEXT)
    query("INSERT INTO resume_assessments (project_id, task_id, context_note, created_at) VALUES"
          f" ('7', %s, repeat('c', %s), {LATER})", f"u{n}", 2 * TEXT, n)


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
