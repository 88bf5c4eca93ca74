"""What one guarded query from a project's user may cost the engine process."""

import pathlib

import requests

from signing import Signed

TOO_LARGE = (
    "查询结果超过 4 MiB 上限，已停止读取；请缩小查询范围（少选列、截短长文本、加筛选条件或减小 LIMIT）"
    "后重试"
)
MIB = 1 << 20


def peak_memory(engine):
    """The engine's peak resident memory so far, in bytes."""
    status = pathlib.Path(f"/proc/{engine.process.pid}/status").read_text()
    line = next(line for line in status.splitlines() if line.startswith("VmHWM:"))
    return int(line.split()[1]) * 1024


def test_an_answer_beyond_the_bound_is_refused_before_it_fills_the_memory(engine):
    engine.start()
    auth = Signed(engine.settings["platform"]["hmac_secret"], "7")

    def execute(sql):
        answer = requests.post(
            f"{engine.url}/api/v1/ledger/ai/sql/execute?project_id=7",
            json={"sql": sql},
            auth=auth,
            timeout=60,
        )
        return answer.json()

    # Just under the bound: the text, and the name of its column with 16 bytes more.
    whole = execute(f"SELECT lpad('a', {4 * MIB - 19}) AS big")
    assert whole["code"] == 0
    assert len(whole["data"]["rows"][0]["big"]) == 4 * MIB - 19
    before = peak_memory(engine)

    for sql in [
        # 200 MB of rows, ten of them.
        "SELECT lpad('a', 20000000) AS big, generate_series(1, 10) AS n",
        # One row that is larger than the bound by far.
        "SELECT lpad('a', 100000000) AS big",
        # Many cells, none of them longer than a digit.
        "SELECT generate_series(1, 1000) AS g, "
        + ", ".join(f"NULL AS {'c' * 60}{i}" for i in range(200)),
    ]:
        refused = execute(sql)
        assert (refused["code"], refused["message"]) == (1001, TOO_LARGE)
        grown = peak_memory(engine) - before
        print(f"peak resident memory: {before / MIB:.0f} MiB, then {grown / MIB:.0f} MiB more")
        # No such answer gets to the engine whole; the sanitizers' heap keeps what is freed for a
        # while.
        assert grown < 64 * MIB
        assert requests.get(f"{engine.url}/health", timeout=10).ok
        assert execute("SELECT count(*) AS n FROM project_ledger")["data"]["rows"] == [{"n": 0}]
