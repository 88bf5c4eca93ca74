import os
import pathlib
import sys

import pytest

sys.path.append(str(pathlib.Path(__file__).parents[2] / "scripts" / "local"))

from edge_node import Node
from programs import Server

ENGINE_SETTINGS = {
    "platform": {"project_id": "7", "project_key": "key-7", "hmac_secret": "system-test-secret"}
}


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "memory: measures how much memory a program takes, which only the optimised build "
        "shows as users see it")


@pytest.fixture(autouse=True)
def passable(tmp_path):
    """Run as root, the engine runs a project's programs as a host user of the project's own, which
    must pass the folders on the way to the project's own."""
    if os.geteuid() == 0:
        for folder in [tmp_path, *tmp_path.parents]:
            folder.chmod(folder.stat().st_mode | 0o111)


@pytest.fixture
def engine(tmp_path):
    """An engine for project 7 that has not been started yet."""
    server = Server("corvane", tmp_path / "engine", ENGINE_SETTINGS)
    yield server
    server.dispose()


@pytest.fixture
def platform(tmp_path):
    """A platform that has not been started yet."""
    server = Server("platform", tmp_path / "platform", {"jwt": {"secret": "system-test-jwt"}})
    yield server
    server.dispose()


@pytest.fixture
def node(tmp_path):
    """An edge node that has not been paired yet."""
    program = Node(tmp_path / "node")
    yield program
    program.dispose()
