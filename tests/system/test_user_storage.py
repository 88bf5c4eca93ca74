"""What one user keeps on the platform is bounded, however many of their uploads come at once."""

import concurrent.futures
import os
import re
import signal

import pytest
import requests

from programs import eventually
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
