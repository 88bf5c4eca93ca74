"""What scripts/run is given, checked before anything is installed, built or written. It needs
nothing beyond Python's own library, so that a mistake is told before the setup runs."""

import argparse
import pathlib
import sys

CLONE = pathlib.Path(__file__).resolve().parents[2]
# The data folder by default: the one place of the clone that its sources leave to a run.
DEFAULT_DATA = CLONE / "data"


def refuse(text):
    sys.exit(f"scripts/run: {text}")


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        refuse(f"{message}; see scripts/run --help")


def _port(text):
    try:
        number = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a port number") from None
    if not 1 <= number <= 65535:
        raise argparse.ArgumentTypeError(f"{number} is no port: give one from 1 to 65535")
    return number


def _folder(text):
    if not text.strip():
        raise argparse.ArgumentTypeError("no folder given")
    return pathlib.Path(text)


def data_fault(data):
    """What stands in the way of `data`, resolved, as the data folder: the text that says so, or
    None."""
    if data == CLONE or (CLONE in data.parents and data != DEFAULT_DATA
                         and DEFAULT_DATA not in data.parents):
        return (f"the data folder {data} lies in the clone's sources; give --data a folder outside "
                f"{CLONE}, or leave it out for {DEFAULT_DATA}")
    for path in (data, *data.parents):
        if path.exists():
            if path.is_dir():
                return None
            if path == data:
                return f"the data folder {data} is a file, not a folder; give --data a folder"
            return (f"cannot make the data folder {data}: {path} is a file, not a folder; give "
                    f"--data a folder elsewhere")
    return None


def parse(argv=None):
    """The options, or a line that says what is wrong with them and exit status 1."""
    # Only whole options: a prefix of one would be taken for it, as "--dat" for "--data".
    parser = _Parser(prog="scripts/run", allow_abbrev=False)
    # Built programs to run instead of building them: for the tests.
    parser.add_argument("--bin", type=pathlib.Path, help=argparse.SUPPRESS)
    parser.add_argument("--data", type=_folder, default=DEFAULT_DATA)
    parser.add_argument("--platform-port", type=_port, default=18000)
    parser.add_argument("--engine-port", type=_port, default=8090)
    options = parser.parse_args(argv)
    options.data = options.data.resolve()
    if fault := data_fault(options.data):
        refuse(fault)
    if options.platform_port == options.engine_port:
        refuse(f"the platform and the engine cannot share port {options.engine_port}; give "
               f"--platform-port and --engine-port two ports")
    return options


if __name__ == "__main__":
    parse()
