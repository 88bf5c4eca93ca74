"""A model call of very many messages costs the engine a bound."""

import contextlib
import json

import pytest

import stand_ins
from test_large_documents import MB, start
from test_request_memory import post_measured

pytestmark = pytest.mark.memory


@contextlib.contextmanager
def model_stand_in(engine, monkeypatch, watch):
    """The engine's model is a stand-in for the block; `watch` sees each body it is sent first."""
    answer_of = stand_ins.answer

    def answer(body):
        watch(body)
        return answer_of(body)

    monkeypatch.setattr(stand_ins, "answer", answer)
    model = stand_ins.Model()
    try:
        engine.settings["llm"] = model.settings()
        yield model
    finally:
        model.shutdown()


def many_messages(count):
    """`count` messages of about 230 bytes each, from users, the assistant and tools."""
    roles = ["user", "assistant", "user", "tool"]
    messages = []
    for n in range(count):
        message = {"role": roles[n % 4], "content": f"{n:08d} " + "消息" * 10 + "x" * 161}
        if message["role"] == "tool":
            message["tool_call_id"] = f"call_{n}"
        messages.append(message)
    return messages


def test_a_call_of_very_many_messages_costs_the_engine_a_bound(engine, monkeypatch):
    """Each message goes to the model, through either route, while the engine holds the call's
    messages once and the text sent of them once."""
    received = []

    def watch(body):
        received.append((len(body["messages"]), body["messages"][0], body["messages"][-1]))

    with model_stand_in(engine, monkeypatch, watch):
        auth = start(engine)
        messages = many_messages(300_000)
        body = json.dumps({"messages": messages}, ensure_ascii=False).encode()
        for path in ["/llm/chat", "/llm/stream"]:
            answer, rise = post_measured(engine, path, body, auth=auth)
            assert answer.status_code == 200, (path, answer.text[:200])
            if path.endswith("/stream"):
                assert answer.text.endswith("event: done\ndata: {}\n\n"), answer.text[-200:]
            else:
                assert answer.json()["data"]["content"] == stand_ins.REPLY, answer.text[:200]
            assert received.pop() == (len(messages), messages[0], messages[-1])
            assert rise < min(400 * MB, 5 * len(body)), (path, rise / MB)
