"""A large or hostile document costs the engine a bounded amount of memory, for a bounded time."""

import os
import random
import signal
import struct
import threading
import time
import uuid
import zlib

import requests

from programs import eventually
from signing import Signed

MB = 1 << 20
INTERMEDIATE = ("processing", "parsing", "parsed", "chunking", "embedding")


def resident(process):
    """The resident memory of a process, in bytes, as its status in /proc gives it."""
    for line in open(f"/proc/{process.pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


class Sampler:
    """Reads a process's resident memory every few milliseconds, and keeps the highest."""

    def __init__(self, process):
        self.process, self.highest, self._stop = process, 0, threading.Event()
        self._thread = threading.Thread(target=self._run)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()

    def _run(self):
        while not self._stop.is_set() and self.process.poll() is None:
            try:
                self.highest = max(self.highest, resident(self.process))
            except (OSError, AssertionError):
                return
            time.sleep(0.01)


def start(engine):
    # The address sanitizer's heap keeps 256 MB of what was freed, to catch a later use; the bounds
    # here are the engine's own, so it keeps little. A build without it ignores the option.
    options = os.environ.get("ASAN_OPTIONS", "")
    engine.environment["ASAN_OPTIONS"] = f"{options}:quarantine_size_mb=8".lstrip(":")
    engine.start()
    return Signed(engine.settings["platform"]["hmac_secret"], "7")


def api(engine, auth, method, path, timeout=600, **arguments):
    return requests.request(method, f"{engine.url}/api/v1{path}", auth=auth, timeout=timeout,
                            **arguments).json()


def ok(answer):
    assert answer["code"] == 0, answer
    return answer["data"]


def new_base(engine, auth):
    return ok(api(engine, auth, "POST", "/kb/bases",
                  json={"name": "docs", "kb_type": "project", "company_id": "1"}))["kb_id"]


def upload(engine, auth, kb_id, name, content):
    return ok(api(engine, auth, "POST", "/kb/documents/upload",
                  data={"kb_id": kb_id, "company_id": "1", "project_id": "7"},
                  files={"file": (name, content)}))["doc_id"]


def status(engine, doc_id):
    return engine.database.query(
        "SELECT status, chunk_count, error_message FROM knowledge_documents WHERE doc_id = %s",
        doc_id)[0]


def in_background(call):
    """Runs `call` on a thread of its own; gives the thread and a list that receives the answer."""
    answers = []

    def run():
        try:
            answers.append(call())
        except requests.RequestException as error:
            answers.append(error)

    thread = threading.Thread(target=run)
    thread.start()
    return thread, answers


def text_of(size):
    """Paragraphs of words, of about `size` bytes, unlike any other text."""
    words = ["ledger", "invoice", "refund", "policy", "quarter", "对账", "发票", "核对", "季度"]
    rng = random.Random(uuid.uuid4().int)
    block = "\n\n".join(" ".join(rng.choice(words) for _ in range(rng.randint(20, 300)))
                        for _ in range(200))
    text = (f"{uuid.uuid4()}\n\n" + block * (size // len(block.encode()) + 1)).encode()
    return text[:size]


def pdf_bombs(count, inflated=4 << 30):
    """`count` different PDFs whose one stream inflates to `inflated` bytes of zeros: the stream is
    the same run of compressed blocks over and over, each block standing alone."""
    piece = 64 * MB
    packer = zlib.compressobj(9)
    packed = packer.compress(bytes(piece)) + packer.flush(zlib.Z_FULL_FLUSH)
    header, blocks = packed[:2], packed[2:]
    # The empty last block, and the checksum of so many zeros.
    stream = header + blocks * (inflated // piece) + b"\x03\x00" + struct.pack(
        ">I", (inflated % 65521) << 16 | 1)
    return [b"%PDF-1.4\n%" + str(n).encode() + b"\n1 0 obj << /Filter /FlateDecode >>\nstream\n"
            + stream + b"\nendstream\nendobj\n%%EOF\n" for n in range(count)]


def test_documents_at_once_share_a_bounded_memory_which_is_given_back(engine):
    auth = start(engine)
    kb_id = new_base(engine, auth)
    bombs = [upload(engine, auth, kb_id, f"bomb{n}.pdf", pdf)
             for n, pdf in enumerate(pdf_bombs(6))]
    text = upload(engine, auth, kb_id, "notes.md", text_of(4 * MB))
    time.sleep(1)
    before = resident(engine.process)

    # Each is refused at its own inflate limit, and the six together are held to a bound of the
    # engine's: no more than two are parsed at once, the others wait in "processing".
    busiest = 0
    with Sampler(engine.process) as memory:
        runs = [in_background(lambda doc=doc: api(engine, auth, "POST", f"/kb/documents/{doc}/process"))
                for doc in bombs]
        while any(thread.is_alive() for thread, _ in runs):
            statuses = [row[0] for row in engine.database.query(
                "SELECT status FROM knowledge_documents WHERE doc_id IN %s", tuple(bombs))]
            busiest = max(busiest, sum(s in INTERMEDIATE[1:] for s in statuses))
            time.sleep(0.005)
    for thread, answers in runs:
        thread.join()
        assert answers[0]["code"] == 5000 and "inflate beyond" in answers[0]["message"], answers
    assert memory.highest - before < 300 * MB, (memory.highest - before) / MB
    assert 1 <= busiest <= 2
    assert {status(engine, doc)[0] for doc in bombs} == {"error"}

    # A second processing of a document takes its turn behind the first, whatever step that is at,
    # and finds the document as the first left it.
    thread, answers = in_background(
        lambda: api(engine, auth, "POST", f"/kb/documents/{text}/process"))
    seen = set()
    later = []
    while thread.is_alive():
        current = status(engine, text)[0]
        if current in INTERMEDIATE and current not in seen:
            seen.add(current)
            later.append(in_background(
                lambda: api(engine, auth, "POST", f"/kb/documents/{text}/process", timeout=300)))
    for second_thread, second in later:
        second_thread.join()
        assert ok(second[0])["status"] == "ready", second
    thread.join()
    assert ok(answers[0])["status"] == "ready"
    assert "embedding" in seen
    chunks = engine.database.query(
        "SELECT count(*), count(DISTINCT chunk_index), max(chunk_index) FROM knowledge_chunks "
        "WHERE doc_id = %s", text)[0]
    assert chunks[0] == chunks[1] == chunks[2] + 1 == status(engine, text)[1] > 1000

    # What the documents took is given back.
    eventually(lambda: resident(engine.process) - before < 100 * MB, limit=60)


def test_a_large_document_grows_the_engine_by_a_bound_and_a_stop_ends_it_in_error(engine):
    auth = start(engine)
    kb_id = new_base(engine, auth)
    before = resident(engine.process)
    doc = upload(engine, auth, kb_id, "large.txt", text_of(45 * MB))

    with Sampler(engine.process) as memory:
        thread, _ = in_background(
            lambda: requests.post(f"{engine.url}/api/v1/kb/documents/{doc}/process", auth=auth,
                                  timeout=600))
        # Well into it: the text streams through, so what it holds no longer grows.
        eventually(lambda: status(engine, doc)[1] >= 2000, limit=120)
        assert status(engine, doc)[0] == "embedding"
        began = time.monotonic()
        engine.process.send_signal(signal.SIGTERM)
        assert engine.process.wait(timeout=60) == 0
        assert time.monotonic() - began < 15
    thread.join()
    assert memory.highest - before < 200 * MB, (memory.highest - before) / MB
    state, chunk_count, message = status(engine, doc)
    assert (state, chunk_count) == ("error", 0) and "context" in message, message
    assert engine.database.query(
        "SELECT count(*) FROM knowledge_chunks WHERE doc_id = %s", doc)[0][0] == 0
