"""What one user keeps on the platform is bounded, however many of their uploads come at once."""

import concurrent.futures
import json
import os
import re
import signal
import time

import pytest
import requests

from owner import Owner
from postgres import free_port
from programs import eventually
from signing import sign
from test_platform_process import log_in

MIB = 1 << 20


def test_uploads_at_once_keep_within_the_users_bound(platform):
    platform.settings["chat"] = {"max_user_bytes": 64 * MIB}
    token = log_in(platform.start().url)["access_token"]
    api = f"{platform.url}/api/v1/chat"
    headers = {"Authorization": f"Bearer {token}"}
    chat = requests.post(f"{api}/conversations", json={}, headers=headers, timeout=30).json()
    form = {"conversation_id": str(chat["data"]["id"])}

    def upload(index):
        files = {"file": (f"{index}.bin", b"x" * (8 * MIB))}
        return requests.post(f"{api}/upload", data=form, files=files, headers=headers,
                             timeout=120).json()

    with concurrent.futures.ThreadPoolExecutor(12) as pool:
        answers = list(pool.map(upload, range(12)))
    assert [answer["code"] for answer in answers].count(0) == 8
    refusals = [answer for answer in answers if answer["code"] != 0]
    assert {answer["code"] for answer in refusals} == {1001}
    assert all("chat.max_user_bytes" in answer["message"] for answer in refusals)
    kept = sum(path.stat().st_size for path in (platform.directory / "data").rglob("*.bin"))
    assert kept == 64 * MIB

    # Its messages are weighed with its files.
    question = requests.post(f"{api}/conversations/{chat['data']['id']}/stream",
                             json={"message": "hi"}, headers=headers, timeout=30)
    assert question.status_code == 400
    assert question.json()["code"] == 1001


def signed_in(platform, bound):
    """Starts the platform with `bound` as what one user may keep, and gives its API's root and the
    headers of a user signed in."""
    platform.settings["chat"] = {"max_user_bytes": bound}
    token = log_in(platform.start().url)["access_token"]
    return f"{platform.url}/api/v1", {"Authorization": f"Bearer {token}"}


def test_conversations_made_at_once_keep_their_titles_within_the_users_bound(platform):
    bound = 64 * 1024
    root, headers = signed_in(platform, bound)
    api = f"{root}/chat/conversations"
    title = "字" * 200  # 600 bytes, the longest that the column takes

    def create(_):
        return requests.post(api, json={"title": title}, headers=headers, timeout=30).json()

    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        answers = list(pool.map(create, range(160)))
    made = [answer["data"]["id"] for answer in answers if answer["code"] == 0]
    refusals = [answer for answer in answers if answer["code"] != 0]
    assert len(made) == bound // len(title.encode()), len(made)
    assert {answer["code"] for answer in refusals} == {1001}
    assert all("chat.max_user_bytes" in answer["message"] for answer in refusals)
    assert platform.database.query("SELECT count(*) FROM conversations")[0][0] == len(made)

    # A change of title weighs what it adds, and one that shortens it is never refused; a deleted
    # conversation still weighs.
    def retitle(conversation, text):
        return requests.put(f"{api}/{conversation}", json={"title": text}, headers=headers,
                            timeout=30).json()

    assert retitle(made[0], "x")["code"] == 0
    assert create(0)["code"] == 0
    refused = retitle(made[0], "字" * 100)
    assert refused["code"] == 1001 and "chat.max_user_bytes" in refused["message"], refused
    shown = requests.get(f"{api}/{made[0]}", headers=headers, timeout=30).json()["data"]
    assert shown["title"] == "x"
    assert requests.delete(f"{api}/{made[1]}", headers=headers, timeout=30).json()["code"] == 0
    assert create(0)["code"] == 1001


def test_the_text_taken_from_a_file_counts_and_is_not_kept_past_the_bound(platform):
    platform.settings["chat"] = {"max_user_bytes": MIB}
    token = log_in(platform.start().url)["access_token"]
    api = f"{platform.url}/api/v1/chat"
    headers = {"Authorization": f"Bearer {token}"}
    chat = requests.post(f"{api}/conversations", json={}, headers=headers, timeout=30).json()
    form = {"conversation_id": str(chat["data"]["id"])}

    def upload(name, size):
        files = {"file": (name, b"t" * size)}
        return requests.post(f"{api}/upload", data=form, files=files, headers=headers,
                             timeout=60).json()

    def converted():
        pending = "SELECT 1 FROM chat_attachments WHERE parse_status = 'pending'"
        eventually(lambda: not platform.database.query(pending))

    def kept():
        """What the user keeps, as the refusal of a file one byte too large for it names."""
        refused = upload("probe.txt", MIB)
        assert refused["code"] == 1001, refused
        return int(refused["message"].split("已用 ")[1].split(" 字节")[0].replace(",", ""))

    # A text file's text is its first 200,000 bytes and a note of 24 that the rest was cut.
    assert upload("a.txt", 400_000)["code"] == 0
    converted()
    assert kept() == 600_024

    # This file fits and its text would not: the text is not kept, and the file says why.
    assert upload("b.txt", 400_000)["code"] == 0
    converted()
    [(status, text)] = platform.database.query(
        "SELECT parse_status, parsed_text FROM chat_attachments WHERE filename = 'b.txt'")
    assert (status, text) == (
        "error", "解析失败: 已达用户存储上限 chat.max_user_bytes（1,048,576 字节，已用 1,000,024 字节）")
    assert kept() == 1_000_024 + len(text.encode())

    # The count is taken from what is stored, and so holds across a restart.
    platform.stop()
    platform.start()
    assert kept() == 1_000_024 + len(text.encode())


def test_an_upload_cut_short_by_the_platforms_end_leaves_no_part_of_it(platform):
    token = log_in(platform.start().url)["access_token"]
    api = f"{platform.url}/api/v1/chat"
    headers = {"Authorization": f"Bearer {token}"}
    chat = requests.post(f"{api}/conversations", json={}, headers=headers, timeout=30).json()
    folder = platform.directory / "data" / "chat-uploads"
    size = 40 * MIB

    def upload():
        try:
            return requests.post(f"{api}/upload", data={"conversation_id": str(chat["data"]["id"])},
                                 files={"file": ("big.bin", os.urandom(size))}, headers=headers,
                                 timeout=120)
        except requests.ConnectionError:
            return None

    def partly_written():
        return [path.name for path in folder.glob("*") if path.stat().st_size != size]

    # Killed as soon as the file lies partly written.
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        sent = pool.submit(upload)
        while not (folder.exists() and partly_written()) and not sent.done():
            pass
        platform.stop(signal.SIGKILL)
        if sent.result() is not None:
            pytest.skip("the upload was stored before the platform could be killed midway")
    left = partly_written()
    draft = re.compile(r"\.[0-9a-f]{16}\.tmp(\.[A-Za-z0-9]{1,16})?")
    assert all(draft.fullmatch(name) for name in left), left
    platform.start()
    assert partly_written() == []


def reported(url, project, secret, path, n, payload):
    """Sends `payload` to `path` as the engine of `project` does, the `n`th of its reports."""
    body = json.dumps(payload).encode()
    stamp = str(time.time_ns() // 1_000_000 + n)
    headers = {"X-Project-ID": str(project), "X-Timestamp": stamp,
               "X-Signature": sign(secret, stamp.encode(), body),
               "Content-Type": "application/json"}
    return requests.post(f"{url}/api/v1{path}", data=body, headers=headers, timeout=60).json()


def test_a_companys_texts_count_against_its_owners_bound(platform):
    """Whoever writes a member's texts or a project's reports, what the company keeps is weighed
    against its owner's bound, with the owner's chats, and writes at once are weighed in turn."""
    port = free_port()  # The project's engine is never called.
    platform.settings["corvane_forward"] = {"trusted_instance_hosts": [f"127.0.0.1:{port}"]}
    platform.settings["chat"] = {"max_user_bytes": 64 * MIB}
    url = platform.start().url
    owner = Owner(url, "ann@example.com", "owner-password")
    query = platform.database.query
    [(ann,)] = query("SELECT id FROM users WHERE email = 'ann@example.com'")

    def put(user, path, **body):
        headers = {"Authorization": f"Bearer {user.token}"}
        return requests.put(f"{url}/api/v1{path}", json=body, headers=headers, timeout=60).json()

    def own_row(company):
        [(row,)] = query("SELECT id FROM members WHERE company_id = %s AND user_id = %s",
                         company, ann)
        return f"/companies/{company}/members/{row}"

    def refused(answer):
        return answer["code"] == 1001 and "chat.max_user_bytes" in answer["message"]

    def kept(refusal):
        """What the owner keeps, as a refusal names it."""
        assert refused(refusal), refusal
        return int(refusal["message"].split("已用 ")[1].split(" 字节")[0].replace(",", ""))

    # Six companies given 20 MiB each at once: three fit in 64 MiB.
    companies = [owner.post("/companies", name=f"c{n}")["id"] for n in range(6)]
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        answers = list(pool.map(
            lambda company: put(owner, own_row(company), assignments="a" * (10 * MIB),
                                permissions="p" * (10 * MIB)), companies))
    assert [answer["code"] for answer in answers].count(0) == 3, answers
    assert all(refused(answer) for answer in answers if answer["code"] != 0), answers
    filled = [c for c, answer in zip(companies, answers) if answer["code"] == 0]
    # A refused change writes nothing of itself, not even its fields that are no text.
    spare = next(c for c, answer in zip(companies, answers) if answer["code"] != 0)
    assert put(owner, own_row(spare), direction="north", assignments="a" * (5 * MIB))["code"] == 1001
    assert query("SELECT coalesce(direction, ''), coalesce(length(assignments), 0) FROM members"
                 " WHERE company_id = %s", spare) == [("", 0)]

    # An update counts what the row holds after it: a text replaced by one as long, or shorter,
    # fits, and a longer one is weighed by what it adds.
    first = own_row(filled[0])
    cases = [
        ({"assignments": "b" * (10 * MIB)}, 0),
        ({"assignments": "c" * MIB}, 0),
        ({"assignments": "d" * (14 * MIB)}, 1001),
        ({"assignments": "e" * (5 * MIB)}, 0),
        ({"role": "super_admin"}, 0),
    ]
    for body, code in cases:
        assert put(owner, first, **body)["code"] == code, list(body)
    [(texts,)] = query("SELECT sum(octet_length(assignments) + octet_length(permissions))::bigint"
                       " FROM members")
    assert texts <= 64 * MIB

    # Another's writes count against the owner: an administrator who keeps nothing edits a member.
    company = filled[1]
    codes = {role: owner.post(f"/companies/{company}/invitations", role=role)["code"]
             for role in ["super_admin", "member"]}
    deputy = Owner(url, "bob@example.com", "deputy-password")
    deputy.post("/invitations/accept", code=codes["super_admin"])
    staff = Owner(url, "cal@example.com", "member-password")
    staff.post("/invitations/accept", code=codes["member"])
    [(row,)] = query("SELECT m.id FROM members m JOIN users u ON u.id = m.user_id"
                     " WHERE u.email = 'cal@example.com'")
    path = f"/companies/{company}/members/{row}"
    assert refused(put(deputy, path, assignments="x" * (20 * MIB)))
    assert put(deputy, path, assignments="x" * MIB)["code"] == 0

    # What a project's engine reports counts against its company's owner too.
    project = owner.found_project(port)
    secret = owner.get(f"/projects/{project}/instance/secret?reveal=1")["hmac_secret"]
    reports = query("SELECT count(*) FROM governance_audit_reports")

    def report(n, size):
        return reported(url, project, secret, "/governance/report", n,
                        {"items": [{"report_ref": f"r{n}", "summary": "s" * size}]})

    assert refused(report(1, 20 * MIB))
    assert query("SELECT count(*) FROM governance_audit_reports") == reports
    assert report(2, 1000)["code"] == 0

    # And the owner's chats share the one bound: filled to within 512 KiB of it, the company
    # leaves no room for a question of 900 KiB.
    room = 64 * MIB - kept(report(3, 20 * MIB)) - 512 * 1024
    assert put(owner, first, assignments="f" * (5 * MIB + room))["code"] == 0
    chat = owner.post("/chat/conversations", title="t")["id"]
    stream = requests.post(f"{url}/api/v1/chat/conversations/{chat}/stream",
                           json={"message": "q" * (900 * 1024)},
                           headers={"Authorization": f"Bearer {owner.token}"}, timeout=30)
    assert (stream.status_code, stream.json()["code"]) == (400, 1001)

    # Within 100 bytes of the bound, neither a new company nor a new member's row fits; a change
    # that adds nothing still does.
    [(length,)] = query("SELECT length(assignments) FROM members WHERE id = %s",
                        int(first.split("/")[-1]))
    near = "g" * (length + 64 * MIB - kept(report(4, 20 * MIB)) - 100)
    assert put(owner, first, assignments=near)["code"] == 0
    invitation = owner.post(f"/companies/{filled[0]}/invitations", role="member")["code"]
    headers = {"Authorization": f"Bearer {deputy.token}"}
    accepted = requests.post(f"{url}/api/v1/invitations/accept", json={"code": invitation},
                             headers=headers, timeout=30).json()
    founded = requests.post(f"{url}/api/v1/companies", json={"name": "more"},
                            headers={"Authorization": f"Bearer {owner.token}"}, timeout=30).json()
    assert refused(accepted) and refused(founded), (accepted, founded)
    assert query("SELECT status FROM invitations WHERE code = %s", invitation) == [("pending",)]
    assert put(owner, first, assignments=near.replace("g", "h"))["code"] == 0
    assert query("SELECT count(*) FROM companies") == [(len(companies) + 1,)]


def test_projects_made_at_once_keep_their_texts_within_their_owners_bound(platform):
    bound = 256 * 1024
    api, headers = signed_in(platform, bound)
    company = requests.post(f"{api}/companies", json={"name": "c", "description": "字" * 512},
                            headers=headers, timeout=30).json()["data"]["id"]
    text = "字" * 2048  # 6,144 bytes, the longest that the columns take

    def create(_):
        return requests.post(f"{api}/companies/{company}/projects",
                             json={"name": "p", "description": text, "goal": text},
                             headers=headers, timeout=30).json()

    def kept():
        return platform.database.query(
            "SELECT (SELECT sum(octet_length(name) + octet_length(description) + octet_length(goal))"
            " FROM projects) + (SELECT sum(octet_length(name) + octet_length(description))"
            " FROM companies)")[0][0]

    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        answers = list(pool.map(create, range(60)))
    made = [answer["data"]["id"] for answer in answers if answer["code"] == 0]
    refusals = [answer for answer in answers if answer["code"] != 0]
    print(f"60 projects of 12 KB at once against {bound // 1024} KiB: {len(made)} made")
    assert 0 < len(made) < 60 and kept() <= bound
    assert {answer["code"] for answer in refusals} == {1001}
    assert all("chat.max_user_bytes" in answer["message"] for answer in refusals)
    assert platform.database.query("SELECT count(*) FROM projects")[0][0] == len(made)

    # Filled to 50 bytes short of the bound, whatever the company's rows hold beside.
    used = int(re.search(r"已用 ([\d,]+) 字节", refusals[0]["message"])[1].replace(",", ""))
    chars = (bound - used - 1 - 50) // 3
    filler = requests.post(f"{api}/companies/{company}/projects",
                           json={"name": "p", "description": "字" * min(chars, 2048),
                                 "goal": "字" * max(chars - 2048, 0)},
                           headers=headers, timeout=30).json()
    assert filler["code"] == 0, filler

    # A change that lengthens a project's or the company's texts past the bound is refused and
    # changes nothing; one that shortens them never is.
    def change(path, **fields):
        return requests.put(f"{api}{path}", json=fields, headers=headers, timeout=30).json()

    before = kept()
    for path, fields in ((f"/projects/{filler['data']['id']}", {"name": "字" * 128}),
                         (f"/companies/{company}", {"name": "字" * 128})):
        refused = change(path, **fields)
        assert refused["code"] == 1001 and "chat.max_user_bytes" in refused["message"], refused
    assert kept() == before
    assert change(f"/projects/{made[0]}", description="", goal="")["code"] == 0
    assert kept() == before - 2 * len(text.encode())


def test_projects_asked_for_at_once_under_one_key_all_give_that_project(platform):
    """Those that come after the first is kept are given it, though it left no room for another."""
    bound = 24 * 1024
    api, headers = signed_in(platform, bound)
    company = requests.post(f"{api}/companies", json={"name": "c"}, headers=headers,
                            timeout=30).json()["data"]["id"]

    def create(body):
        return requests.post(f"{api}/companies/{company}/projects", json=body, headers=headers,
                             timeout=30).json()

    def texts(size):
        """A project's texts of `size` bytes and one."""
        description = "字" * min(size // 3, 2048)
        rest = size - len(description.encode())
        return {"name": "p" * (1 + rest % 3), "description": description,
                "goal": "字" * (rest // 3)}

    whole = texts(12 * 1024 - 1)
    assert create(whole)["code"] == 0
    refused = create(whole)
    used = int(re.search(r"已用 ([\d,]+) 字节", refused["message"])[1].replace(",", ""))

    # Each round asks at once for a project that fits once and not twice in what room is left.
    room = bound - used
    for key in range(8):
        size = room // 2 + 2
        body = texts(size - 1) | {"idempotency_key": f"k{key}"}
        with concurrent.futures.ThreadPoolExecutor(24) as pool:
            answers = list(pool.map(create, [body] * 24))
        codes = [answer["code"] for answer in answers]
        assert codes == [0] * len(answers), (key, codes)
        assert len({answer["data"]["id"] for answer in answers}) == 1, answers
        room -= size - 1
    assert platform.database.query("SELECT count(*) FROM projects")[0][0] == 9


@pytest.mark.parametrize("kind", ["departments", "invitations"])
def test_a_companys_short_rows_made_at_once_count_against_its_owners_bound(platform, kind):
    """A row of short texts made without end grows the disk as a long one does: whoever makes a
    company's departments or invitations, they count to its owner's bound, in turn."""
    bound = 32 * 1024
    platform.settings["chat"] = {"max_user_bytes": bound}
    url = platform.start().url
    owner = Owner(url, "ann@example.com", "owner-password")
    company = owner.post("/companies", name="c")["id"]
    code = owner.post(f"/companies/{company}/invitations", role="super_admin")["code"]
    deputy = Owner(url, "bob@example.com", "deputy-password")
    deputy.post("/invitations/accept", code=code)
    spare = deputy.post(f"/companies/{company}/departments", name="d")["id"]
    query = platform.database.query
    rows = f"SELECT count(*) FROM {kind} WHERE company_id = %s"
    [(before,)] = query(rows, company)

    body = ({"name": "字" * 100} if kind == "departments"  # 300 bytes
            else {"email": "a" * 60 + "@" + "e" * 60 + ".com", "role": "member"})  # 147 bytes
    size = 300 if kind == "departments" else 16 + 125 + 6
    headers = {"Authorization": f"Bearer {deputy.token}"}

    def create(_):
        return requests.post(f"{url}/api/v1/companies/{company}/{kind}", json=body,
                             headers=headers, timeout=30).json()

    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        answers = list(pool.map(create, range(2 * bound // size)))
    made = [answer["data"]["id"] for answer in answers if answer["code"] == 0]
    refusals = [answer for answer in answers if answer["code"] != 0]
    assert refusals, f"all {len(answers)} {kind} were made"
    assert {answer["code"] for answer in refusals} == {1001}
    assert all("chat.max_user_bytes" in answer["message"] for answer in refusals)
    used = int(re.search(r"已用 ([\d,]+) 字节", refusals[-1]["message"])[1].replace(",", ""))
    assert bound - size < used <= bound, used
    assert query(rows, company) == [(before + len(made),)]

    if kind == "departments":
        # A longer name is weighed by what it adds and changes nothing when refused; a shorter one
        # is never refused.
        def rename(department, name):
            return requests.put(f"{url}/api/v1/companies/{company}/departments/{department}",
                                json={"name": name}, headers=headers, timeout=30).json()

        refused = rename(spare, "字" * 128)
        assert refused["code"] == 1001 and "chat.max_user_bytes" in refused["message"], refused
        assert query("SELECT name FROM departments WHERE id = %s", spare) == [("d",)]
        assert rename(made[0], "x")["code"] == 0
        assert rename(spare, "字" * 101)["code"] == 0


def test_provisioning_log_lines_count_against_the_owners_bound(platform):
    """Each request to provision a project's server adds a line to the project's log, a refused
    one too: the lines count to the owner of the company, in turn, and one past the bound is not
    kept, while the request is answered as before."""
    bound = 64 * 1024
    platform.settings["chat"] = {"max_user_bytes": bound}
    url = platform.start().url
    owner = Owner(url, "ann@example.com", "owner-password")
    owner.post("/ledger/recharge", amount=100, reference="first-recharge")
    company = owner.post("/companies", name="c")["id"]
    project = owner.post(f"/companies/{company}/projects", name="p", mode="full_auto")["id"]
    query = platform.database.query
    [(row,)] = query("SELECT id FROM members WHERE company_id = %s", company)
    headers = {"Authorization": f"Bearer {owner.token}"}

    def assign(size):
        return requests.put(f"{url}/api/v1/companies/{company}/members/{row}",
                            json={"assignments": "a" * size}, headers=headers, timeout=30).json()

    refusal = assign(bound)
    assert refusal["code"] == 1001 and "chat.max_user_bytes" in refusal["message"], refusal
    used = int(re.search(r"已用 ([\d,]+) 字节", refusal["message"])[1].replace(",", ""))
    room = 4096
    assert assign(bound - used - room)["code"] == 0
    lines = ("SELECT count(*), COALESCE(sum(octet_length(step) + octet_length(status)"
             " + octet_length(message)), 0) FROM provision_logs WHERE project_id = %s")
    [(before, _)] = query(lines, project)

    def provision(_):
        # A key of one's own is refused, and the refusal is logged.
        return requests.post(f"{url}/api/v1/projects/{project}/provision", headers=headers,
                             json={"ip": "127.0.0.1", "corvane_port": 9, "hmac_secret": "mine"},
                             timeout=30).json()

    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        answers = list(pool.map(provision, range(200)))
    assert all((answer["code"], answer["message"]) == (answers[0]["code"], answers[0]["message"])
               for answer in answers) and answers[0]["code"] == 1000, answers[0]
    [(made, texts)] = query(lines, project)
    print(f"200 refused provisions in {room} bytes of room: {made - before} lines kept,"
          f" {texts} bytes of all the lines")
    assert 0 < made - before < 200 and texts <= room + 2048, (made - before, texts)


def test_a_users_spent_refresh_tokens_go_as_a_new_one_is_made(platform):
    """Each login keeps a refresh token; those logged out or expired are removed as the next is
    made, so that what a user's logins keep are the sessions still open, which all go on working."""
    url = platform.start().url
    api = f"{url}/api/v1"
    person = {"email": "kim@example.com", "password": "kim-password", "name": "Kim"}
    requests.post(f"{api}/auth/register", json=person, timeout=30).raise_for_status()
    login = {"email": person["email"], "password": person["password"]}

    def log_in_and_out():
        tokens = requests.post(f"{api}/auth/login", json=login, timeout=30).json()["data"]
        out = requests.post(f"{api}/auth/logout", json={"refresh_token": tokens["refresh_token"]},
                            timeout=30).json()
        assert out["code"] == 0, out

    # One address may call the account's routes ten times a minute.
    for _ in range(3):
        log_in_and_out()
    query = platform.database.query
    tokens = "SELECT count(*) FROM refresh_tokens t JOIN users u ON u.id = t.user_id" \
             " WHERE u.email = %s"
    assert query(tokens, person["email"]) == [(1,)]

    # Sessions still open are kept, and the older one still refreshes.
    first, _ = [requests.post(f"{api}/auth/login", json=login, timeout=30).json()["data"]
                for _ in range(2)]
    assert query(tokens, person["email"]) == [(2,)]
    refreshed = requests.post(f"{api}/auth/refresh", timeout=30,
                              json={"refresh_token": first["refresh_token"]}).json()
    assert refreshed["code"] == 0, refreshed
    assert query(tokens, person["email"]) == [(3,)]
