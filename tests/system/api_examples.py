"""Reads the examples of docs/api.md: the calls, the answers that they show and what one call carries
to the next. The page itself says how its examples are written."""

import dataclasses
import json
import re

# A name in braces stands for a value: given by the test, or taken from an earlier answer.
PLACEHOLDER = re.compile(r"\{([a-z][a-z0-9_]*)\}")
FENCE = re.compile(r"^```([\w/-]*)\n(.*?)^```$", re.M | re.S)
# How an answer's skeleton marks a value that it names, for `shape_errors`.
NAMED = "\0named:"
# A text that an answer shows as it is: a state or a kind, such as `completed`.
WORD = re.compile(r"[a-z][a-z_]*")


@dataclasses.dataclass
class Call:
    method: str
    path: str
    headers: dict
    body: str
    answer: str = None  # the skeleton of `data`, or of a stream's frames
    stream: bool = False

    @property
    def server(self):
        return self.headers["Host"]


@dataclasses.dataclass
class Settings:
    """What the page says to write into the engine's configuration file."""

    text: str


def examples(page):
    """The calls of the page and the engine's settings, in the order of the page. Each answer block
    belongs to the call before it."""
    found = []
    for kind, text in FENCE.findall(page):
        if kind == "http":
            head, _, body = text.partition("\n\n")
            request, *fields = head.splitlines()
            method, path = request.split()
            headers = dict(field.split(": ", 1) for field in fields)
            found.append(Call(method, path, headers, body.strip()))
        elif kind in ("json", "event-stream"):
            assert isinstance(found[-1], Call) and found[-1].answer is None, text
            found[-1].answer, found[-1].stream = text, kind == "event-stream"
        elif kind == "yaml":
            found.append(Settings(text))
    return found


def known(values, name):
    assert name in values, f"{{{name}}} is used before any answer gives it"
    return values[name]


def filled(text, values):
    """A JSON body with each placeholder replaced: one that is a whole JSON string gives its value
    as a text, one that stands bare its value as it is, and one within a longer string its text."""

    def whole(match):
        return json.dumps(str(known(values, match[1])))

    def inner(match):
        before = text[text.rfind("\n", 0, match.start()) + 1:match.start()]
        if before.count('"') % 2 == 1:
            return json.dumps(str(known(values, match[1])))[1:-1]
        return json.dumps(known(values, match[1]))

    text = re.sub(r'"\{([a-z][a-z0-9_]*)\}"', whole, text)
    return PLACEHOLDER.sub(inner, text)


def text_filled(text, values):
    """For a path, a header, a form field or a configuration: each placeholder becomes its value's
    text."""
    return PLACEHOLDER.sub(lambda match: str(known(values, match[1])), text)


def skeleton(text):
    """The JSON of an answer block, with each named value marked: `"{name}"` for a text and a bare
    `{name}` for any other value."""
    text = re.sub(r'"\{([a-z][a-z0-9_]*)\}"', lambda match: json.dumps(f"{NAMED}str:{match[1]}"), text)
    text = PLACEHOLDER.sub(lambda match: json.dumps(f"{NAMED}other:{match[1]}"), text)
    return json.loads(text)


def kind(value):
    if value is None:
        return "null"
    return {bool: "boolean", int: "number", float: "number", str: "text", list: "list",
            dict: "object"}[type(value)]


def shape_errors(expected, actual, values, where="data", naming=True, exact=True):
    """How `actual` differs from the skeleton `expected`: it must hold every key shown, with a
    value of the kind shown (null shows any value), and outside a list the very truth value or
    word shown. A named value that is known already must write as it does, and one that is not
    becomes known. A list shows the shape of each element."""
    if isinstance(expected, str) and expected.startswith(NAMED):
        wanted, name = expected[len(NAMED):].split(":")
        if (wanted == "str") != isinstance(actual, str) or actual is None:
            return [f"{where}: {actual!r} is not the kind of {{{name}}}"]
        if not naming:
            return []
        # The platform numbers a project, the engine writes its number as text.
        if name in values and str(values[name]) != str(actual):
            return [f"{where}: {actual!r} is not {{{name}}}, {values[name]!r}"]
        values[name] = actual
        return []
    if expected is None:
        return []
    if kind(expected) != kind(actual):
        return [f"{where}: {json.dumps(actual, ensure_ascii=False)[:200]} is no {kind(expected)}"]
    shown = isinstance(expected, bool) or isinstance(expected, str) and WORD.fullmatch(expected)
    if exact and shown and actual != expected:
        return [f"{where}: {json.dumps(actual, ensure_ascii=False)[:200]} is not {json.dumps(expected)}"]
    if isinstance(expected, dict):
        errors = []
        for key, value in expected.items():
            if key not in actual:
                errors.append(f"{where}: no key {key!r} among {sorted(actual)}")
            else:
                errors += shape_errors(value, actual[key], values, f"{where}.{key}", naming, exact)
        return errors
    if isinstance(expected, list) and expected:
        if not actual:
            return [f"{where}: the list is empty"]
        errors = []
        for index, element in enumerate(actual):
            errors += shape_errors(expected[0], element, values, f"{where}[{index}]",
                                   naming and index == 0, exact=False)
        return errors
    return []


def frames(text, parse=json.loads):
    """The events of a stream, as (name, data) pairs; data is parsed when it is JSON."""
    found = []
    for block in re.split(r"\n\n+", text.strip()):
        name, data = "message", []
        for line in block.splitlines():
            field, _, value = line.partition(":")
            if field == "event":
                name = value.strip()
            elif field == "data":
                data.append(value[1:] if value.startswith(" ") else value)
        if data:
            joined = "\n".join(data)
            try:
                found.append((name, parse(joined)))
            except ValueError:
                found.append((name, joined))
    return found


def stream_errors(expected, actual, values):
    """The events shown must come in that order among those that came, each with the data
    shown."""
    errors, rest = [], list(actual)
    for name, data in expected:
        while rest and rest[0][0] != name:
            rest.pop(0)
        if not rest:
            return errors + [f"no event {name!r} in order among {[got for got, _ in actual]}"]
        errors += shape_errors(data, rest.pop(0)[1], values, f"event {name}")
    return errors
