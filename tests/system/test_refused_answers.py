"""What the programs answer to ids and names of records that are not there, and to fields of the
wrong type: the caller's code, without the database's words or the host's folders."""

import requests

from signing import Signed

BEYOND = str(2**63)  # An unsigned 64-bit number that no bigint column holds.


def shows_nothing_of_the_host(answer, folder):
    assert "SQLSTATE" not in answer.text and str(folder) not in answer.text, answer.text


def test_the_engine_answers_for_what_is_not_there_in_the_callers_words(engine):
    engine.start()
    api = f"{engine.url}/api/v1"
    own = Signed(engine.settings["platform"]["hmac_secret"], "7")

    def call(method, path, **arguments):
        answer = requests.request(method, f"{api}{path}", auth=own, timeout=60, **arguments)
        shows_nothing_of_the_host(answer, engine.directory)
        return answer

    gone = call("DELETE", f"/chat/conversations/{BEYOND}")
    assert 400 <= gone.status_code < 500 and gone.json()["code"] != 0, gone.text
    milestones = call("GET", f"/strategy/milestones?strategy_id={BEYOND}")
    assert (milestones.status_code, milestones.json()["data"]) == (200, []), milestones.text

    # Planning a task that is not there makes nothing for it.
    made = sorted(engine.directory.rglob("*"))
    for task in ("0", "abc", "7" * 5000):
        planned = call("POST", f"/projects/7/autoops/tasks/{task}/plan/generate-modules")
        assert (planned.status_code, planned.json()["code"]) == (404, 4000), planned.text
    assert sorted(path for path in engine.directory.rglob("*") if "logs" not in path.parts) == \
        [path for path in made if "logs" not in path.parts]

    searched = call("POST", "/kb/search", json={"query": "价格", "company_id": "1", "top_k": "3"})
    assert (searched.status_code, searched.json()["code"]) == (400, 1002), searched.text
    assert searched.json()["message"] == "「top_k」填写的内容类型不对，应为整数"


def test_the_platform_answers_for_what_is_not_there_in_the_callers_words(platform):
    platform.start()
    api = f"{platform.url}/api/v1"
    person = {"name": "Ann", "email": "ann@example.com", "password": "a-long-password-1"}
    requests.post(f"{api}/auth/register", json=person, timeout=30).raise_for_status()
    login = requests.post(f"{api}/auth/login", json=person, timeout=30).json()["data"]
    headers = {"Authorization": f"Bearer {login['access_token']}"}
    for path in (f"/companies/{BEYOND}/projects", f"/companies/{BEYOND}"):
        answer = requests.get(f"{api}{path}", headers=headers, timeout=30)
        shows_nothing_of_the_host(answer, platform.directory)
        assert 400 <= answer.status_code < 500 and answer.json()["code"] != 0, answer.text

    # Ids in a body: one that no bigint holds names a record that is not there, one that 64 bits
    # do not hold, or that is negative, is a field of the wrong type; none reaches the database.
    company = requests.post(f"{api}/companies", json={"name": "Acme"}, headers=headers,
                            timeout=30).json()["data"]["id"]
    sent = {"new_owner_id": f"/companies/{company}/transfer",
            "parent_id": f"/companies/{company}/departments"}
    for field, path in sent.items():
        for number in (BEYOND, str(2**64 - 1), str(2**64), "-1", "7" * 5000):
            body = f'{{"name": "Sales", "{field}": {number}}}'
            answer = requests.post(f"{api}{path}", data=body, timeout=30,
                                   headers=headers | {"Content-Type": "application/json"})
            shows_nothing_of_the_host(answer, platform.directory)
            assert 400 <= answer.status_code < 500 and answer.json()["code"] != 0, \
                (field, number[:30], answer.text)
    tree = requests.get(f"{api}/companies/{company}/departments", headers=headers, timeout=30)
    assert (tree.status_code, '"Sales"' in tree.text) == (200, False), tree.text
