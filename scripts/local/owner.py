"""A person who founds a project, using nothing but the platform's public API."""

import requests


class ApiError(Exception):
    """An answer whose code is not 0."""


class Owner:
    """Logs in, after signing up if need be."""

    def __init__(self, platform_url, email, password):
        self.api, self.token = f"{platform_url}/api/v1", ""
        login = {"email": email, "password": password}
        try:
            self.token = self.post("/auth/login", **login)["access_token"]
        except ApiError:
            self.post("/auth/register", name="Owner", **login)
            self.token = self.post("/auth/login", **login)["access_token"]

    def call(self, method, path, body=None):
        """Gives the answer's data."""
        headers = {"Authorization": f"Bearer {self.token}"}
        answer = requests.request(method, self.api + path, json=body, headers=headers, timeout=60)
        envelope = answer.json()
        if envelope["code"] != 0:
            raise ApiError(f"{method} {path}: {envelope['code']} {envelope['message']}")
        return envelope.get("data")

    def get(self, path):
        return self.call("GET", path)

    def post(self, path, **body):
        return self.call("POST", path, body)

    def found_project(self, engine_port):
        """Fills the wallet and makes a company and a project whose engine is to run here.

        Gives the project's id.
        """
        self.post("/ledger/recharge", amount=100, reference="first-recharge")
        company = self.post("/companies", name="示例公司")["id"]
        project = self.post(f"/companies/{company}/projects", name="示例项目", mode="full_auto")["id"]
        self.post(f"/projects/{project}/provision", ip="127.0.0.1", corvane_port=engine_port)
        return project

    def place_engine(self, project, engine_port, secret):
        """Points the platform at the port on which the project's engine listens now, which may
        not be the one of the run that founded the project, and has the engine sign with `secret`."""
        self.call("PUT", f"/projects/{project}/instance", {"corvane_port": engine_port})
        if self.get(f"/projects/{project}/instance/secret?reveal=1")["hmac_secret"] != secret:
            self.call("PUT", f"/projects/{project}/instance/secret", {"hmac_secret": secret})

    def engine_settings(self, project):
        """What the project's engine needs of the platform, in its `platform` section."""
        return {
            "project_id": str(project),
            "hmac_secret": self.get(f"/projects/{project}/instance/secret?reveal=1")["hmac_secret"],
            "callback_url": f"{self.api}/heartbeat",
            "billing_report_url": f"{self.api}/billing/report",
        }

    def open_project(self, project):
        """Once its engine runs: confirms the deployment, and the strategy that auto-ops waits for."""
        if not self.post(f"/projects/{project}/confirm")["hmac_verified"]:
            raise ApiError("the engine does not accept the platform's signature")
        company = self.get(f"/projects/{project}")["company_id"]
        scope = f"?project_id={project}"
        about = {"project_id": str(project), "company_id": str(company)}
        session = self.post(f"/guided/sessions{scope}", **about)["session_id"]
        self.post(f"/guided/sessions/{session}/strategy/confirm{scope}", confirmed=True, strategy={})
