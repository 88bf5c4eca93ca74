"""What one user keeps on the platform is bounded, however many of their uploads come at once."""

import concurrent.futures

import requests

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
