# Connecting through a data source name, a refused sign-on, what the driver tells of itself,
# and units of work: commit, rollback, autocommit switched on and off, each seen from a second
# connection.
import pyodbc
import pytest

import conftest


def test_connect_through_the_data_source_and_driver_information(cnxn):
    assert cnxn.getinfo(pyodbc.SQL_DRIVER_ODBC_VER) == "03.51"
    assert cnxn.getinfo(pyodbc.SQL_DATA_SOURCE_NAME) == conftest.DSN
    assert cnxn.getinfo(pyodbc.SQL_USER_NAME).lower() == conftest.USER
    assert cnxn.autocommit is False
    assert cnxn.cursor().execute("SELECT 'connected'").fetchone()[0] == "connected"


def test_a_wrong_password_is_refused_with_the_drivers_sqlstate(server):
    with pytest.raises(pyodbc.Error) as refused:
        pyodbc.connect("DSN=%s;UID=%s;PWD=not-the-password" % (conftest.DSN, conftest.USER))
    state, text = refused.value.args
    assert state == "08001"
    assert "[Lumi Vantrel][ODBC/CLI Driver]" in text


@pytest.fixture
def ledger(server):
    first = conftest.connect(server)
    second = conftest.connect(server, autocommit=True)
    cur = first.cursor()
    cur.execute("DROP TABLE IF EXISTS ledger")
    cur.execute("CREATE TABLE ledger (n INTEGER)")
    first.commit()
    yield first, second
    first.rollback()
    first.close()
    second.close()


def count(cnxn):
    return cnxn.cursor().execute("SELECT COUNT(*) FROM ledger").fetchval()


def test_commit_makes_rows_visible_and_rollback_drops_them(ledger):
    first, second = ledger
    cur = first.cursor()
    cur.execute("INSERT INTO ledger VALUES (1)")
    assert count(first) == 1
    first.rollback()
    assert count(first) == 0
    cur.executemany("INSERT INTO ledger VALUES (?)", [(2,), (3,)])
    first.commit()
    assert count(second) == 2
    # A rollback after the commit leaves the committed rows.
    cur.execute("DELETE FROM ledger")
    first.rollback()
    assert count(second) == 2


def test_autocommit_on_commits_every_statement(ledger):
    first, second = ledger
    first.autocommit = True
    assert first.autocommit is True
    first.cursor().execute("INSERT INTO ledger VALUES (10)")
    first.rollback()
    assert count(second) == 1
    first.autocommit = False
    first.cursor().execute("INSERT INTO ledger VALUES (11)")
    first.rollback()
    assert count(second) == 1


def test_closing_a_connection_rolls_back_its_open_work(ledger, server):
    first, second = ledger
    third = conftest.connect(server)
    third.cursor().execute("INSERT INTO ledger VALUES (20)")
    third.close()
    assert count(second) == 0


def test_a_second_connection_signs_on_while_the_first_has_open_work(ledger, server):
    first, second = ledger
    cur = first.cursor()
    cur.execute("DROP TABLE IF EXISTS pending")
    cur.execute("CREATE TABLE pending (n INTEGER)")
    cur.execute("INSERT INTO ledger VALUES (30)")
    # The new session writes nothing while it signs on, so the open unit of work does not stop it.
    third = conftest.connect(server)
    try:
        assert third.cursor().tables(table="PENDING").fetchall() == []
        assert count(third) == 0
        first.commit()
        assert [r.table_name for r in third.cursor().tables(table="PENDING")] == ["PENDING"]
        assert count(third) == 1
    finally:
        third.close()


def test_time_outs_are_set_before_connecting(server):
    text = "DSN=%s;UID=%s;PWD=%s" % (conftest.DSN, conftest.USER, server.password)
    c = pyodbc.connect(text, attrs_before={113: 30}, timeout=20)  # SQL_ATTR_CONNECTION_TIMEOUT
    c.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8")
    try:
        assert c.cursor().execute("SELECT 'in time'").fetchval() == "in time"
        with pytest.raises(pyodbc.Error) as refused:
            c.timeout = 5
        assert refused.value.args[0] == "08002"
    finally:
        c.close()


def test_protocol_string_gives_the_address_without_a_data_source_entry(server):
    # The Driver Manager finds the driver by name; the driver takes the address from the string.
    text = "DRIVER={ZUK};DSN=ELSEWHERE;PROTOCOL STRING={TCP/127.0.0.1/%d};UID=%s;PWD=%s" % (
        server.port, conftest.USER, server.password)
    c = pyodbc.connect(text)
    c.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8")
    try:
        assert c.cursor().execute("SELECT 'reached'").fetchval() == "reached"
    finally:
        c.close()
