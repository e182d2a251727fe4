# The pyodbc tests' set-up: the real zukdatasrv of the build on a free loopback port with its
# users file and sign-on key in a private folder, the driver and a data source registered with
# unixODBC there (odbcinst.ini, odbc.ini) and the driver's registry file beside them (written by
# tests/support's zuktestsettings, the layout of the C++ tests), and connections opened the way
# an application of an ANSI driver opens them.
import os
import re
import secrets
import string
import subprocess

import pytest

BIN = os.environ.get("ZUK_TEST_BIN") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
SERVER = os.path.join(BIN, "bin", "zukdatasrv")
SETTINGS = os.path.join(BIN, "bin", "zuktestsettings")
NLS = os.path.join(BIN, "share", "zuk", "nls")
DSN = "ZUKPY"
USER = "pyuser"


def _private(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)


def _random(count, letters=string.ascii_letters + string.digits):
    return "".join(secrets.choice(letters) for _ in range(count))


class DataServer:
    """zukdatasrv with a scratch database, one user and a random sign-on key."""

    def __init__(self, folder):
        self.folder = folder
        self.password = _random(16)
        self.key = _random(8, string.ascii_uppercase + string.digits)
        self.process = None
        self.port = None

    def file(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        _private(self.file("key"), self.key + "\n")
        subprocess.run([SERVER, "--add-user", self.file("users"), USER], input=self.password + "\n",
                       text=True, check=True, timeout=60)
        with open(self.file("server.log"), "w") as log:
            self.process = subprocess.Popen(
                [SERVER, "--listen", "127.0.0.1:0", "--db", self.file("server.db"), "--users",
                 self.file("users"), "--signon-key-file", self.file("key"), "--record", self.file("record")],
                stdout=subprocess.PIPE, stderr=log, text=True)
        line = self.process.stdout.readline()
        found = re.fullmatch(r"zukdatasrv listening on 127\.0\.0\.1:(\d+)\n", line)
        if not found:
            self.stop()
            with open(self.file("server.log")) as log:
                raise RuntimeError("the data server did not start: " + line + log.read())
        self.port = int(found.group(1))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=60)
        if self.process:
            self.process.stdout.close()

    def record(self):
        """The decoded requests the server saw, one JSON text a line."""
        with open(self.file("record")) as f:
            return f.read().splitlines()


def register(folder, server):
    """The driver, the data source and the driver's settings, in the folder only: written by the
    fixture library's zuktestsettings, so that they have the C++ tests' layout."""
    written = subprocess.run(
        [SETTINGS, folder, "--source", "%s=TCP/127.0.0.1/%d" % (DSN, server.port),
         "--client", "NL CAT=" + NLS, "--client", "SIGNON KEY=" + server.key, "--client", "TRACE LEVEL=8",
         "--client", "USE ICU=Y", "--client", "SERVER CODEPAGE=IBM-37", "--client", "LOCAL CODEPAGE=UTF-8"],
        capture_output=True, text=True, check=True, timeout=60)
    for line in written.stdout.splitlines():
        name, _, value = line.partition("=")
        os.environ[name] = value


@pytest.fixture(scope="session")
def server(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("zukpy"))
    os.chmod(folder, 0o700)
    running = DataServer(folder)
    running.start()
    register(folder, running)
    yield running
    running.stop()


def connect(server, autocommit=False, **extra):
    import pyodbc
    cnxn = pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (DSN, USER, server.password), autocommit=autocommit, **extra)
    # An ANSI driver: text goes both ways as SQL_CHAR data in UTF-8.
    cnxn.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8")
    cnxn.setdecoding(pyodbc.SQL_WCHAR, encoding="utf-8")
    cnxn.setencoding(encoding="utf-8")
    return cnxn


@pytest.fixture
def cnxn(server):
    c = connect(server)
    yield c
    c.rollback()
    c.close()


def pytest_sessionfinish(session, exitstatus):
    # A run that collected no test proves nothing: fail it.
    if exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
