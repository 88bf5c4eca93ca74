"""On an engine that hosts several projects, a project's company is the one that its grant names:
one that names another company in its signature reaches nothing of that company's."""

import requests

from signing import Signed, grant


def caller(engine, project, company=None):
    secret = engine.settings["platform"]["hmac_secret"]

    def call(method, path, **arguments):
        answer = requests.request(method, f"{engine.url}/api/v1{path}", timeout=60,
                                  auth=Signed(secret, project, company_id=company), **arguments)
        return answer.status_code, answer.json()

    return call


def upload(call, kb, company):
    return call("POST", "/kb/documents/upload",
                data={"kb_id": kb, "company_id": company, "project_id": ""},
                files={"file": ("plan.txt", b"the plan of company 70")})


def test_a_project_that_names_another_company_reaches_none_of_its_knowledge(engine):
    engine.settings["platform"] |= {"multi_project": True, "project_id": ""}
    engine.start()
    grant(engine, "7", company_id="70")
    grant(engine, "8", company_id="80")
    grant(engine, "9")  # A push that names no company.
    seven = caller(engine, "7", 70)
    status, made = seven("POST", "/kb/bases", json={
        "name": "company 70", "kb_type": "company", "company_id": "70", "is_shared": True})
    assert status == 200 and made["code"] == 0, made
    kb = made["data"]["kb_id"]
    status, stored = upload(seven, kb, "70")
    assert status == 200 and stored["code"] == 0, stored
    doc = stored["data"]["doc_id"]

    for intruder in (caller(engine, "8", 70), caller(engine, "9", 70), caller(engine, "8")):
        status, listed = intruder("GET", "/kb/bases?company_id=70&scope=company")
        assert status == 200 and listed["data"] == [], listed
        for status, refused in (intruder("GET", f"/kb/bases/{kb}"),
                                intruder("GET", f"/kb/documents?kb_id={kb}"),
                                intruder("GET", f"/kb/documents/{doc}"),
                                upload(intruder, kb, "70"),
                                intruder("DELETE", f"/kb/documents/{doc}"),
                                intruder("DELETE", f"/kb/bases/{kb}")):
            assert status == 403 and refused["code"] == 3000, refused
        status, made = intruder("POST", "/kb/bases", json={
            "name": "x", "kb_type": "company", "company_id": "70"})
        assert status == 403, made

    # What project 8 keeps of its own is its grant's company's, whatever company it names.
    status, made = caller(engine, "8", 70)("POST", "/kb/bases", json={
        "name": "own", "kb_type": "project", "company_id": "70"})
    assert status == 200 and made["data"]["company_id"] == "80", made

    status, kept = seven("GET", f"/kb/documents?kb_id={kb}")
    assert status == 200 and [d["doc_id"] for d in kept["data"]] == [doc], kept
    status, listed = seven("GET", "/kb/bases?company_id=70&scope=company")
    assert [base["kb_id"] for base in listed["data"]] == [kb], listed
    # Its own company answers project 8.
    eight = caller(engine, "8", 80)
    status, made = eight("POST", "/kb/bases", json={
        "name": "company 80", "kb_type": "company", "company_id": "80", "is_shared": True})
    assert status == 200 and made["code"] == 0, made
    status, listed = eight("GET", "/kb/bases?company_id=80&scope=company")
    assert [base["kb_id"] for base in listed["data"]] == [made["data"]["kb_id"]], listed
