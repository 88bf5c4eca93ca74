"""The platform's request signature, written independently of the programs' own code."""

import hashlib
import hmac
import itertools
import json
import time

import requests

# Added to the timestamps, so that two equal requests in one millisecond are not a replay.
_sequence = itertools.count()


def sign(secret, *lines):
    return hmac.new(secret.encode(), b"\n".join(lines), hashlib.sha256).hexdigest()


class Signed(requests.auth.AuthBase):
    """Signs with version 2, for a person."""

    def __init__(self, secret, project_id, user_id=42, company_id=None):
        self.secret, self.project_id, self.user_id = secret, project_id, user_id
        self.company_id = company_id

    def __call__(self, request):
        timestamp = str(time.time_ns() // 1_000_000 + next(_sequence) % 100_000)
        identity = f"user={self.user_id};channel=human;admin=0;pid={self.project_id}"
        if self.company_id is not None:
            identity += f";company={self.company_id}"
            request.headers["X-Company-ID"] = str(self.company_id)
        body = request.body or b""
        if request.headers.get("Content-Type", "").startswith("multipart/"):
            body = b""
        request.headers.update({
            "X-Project-ID": self.project_id,
            "X-User-ID": str(self.user_id),
            "X-Timestamp": timestamp,
            "X-Signature": sign(self.secret, timestamp.encode(), identity.encode(), body),
        })
        return request


def grant(engine, project_id, **fields):
    """Grants a multi-project engine the project, as its host's administrator does."""
    body = json.dumps({"project_id": project_id, **fields}).encode()
    timestamp = str(int(time.time()))
    granted = requests.post(
        f"{engine.url}/api/v1/instance/grants", data=body, timeout=30,
        headers={"X-Host-Admin": "grant", "X-Timestamp": timestamp,
                 "X-Signature": sign(engine.settings["platform"]["hmac_secret"],
                                     timestamp.encode(), body)},
    )
    assert granted.ok, granted.text
