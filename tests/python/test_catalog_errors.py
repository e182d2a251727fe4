# The catalog through pyodbc (cursor.tables, columns, statistics) and the errors an application
# sees: pyodbc's exception carries the driver's SQLSTATE and its diagnostic text, with the
# server's tokens in the client's code page.
import pyodbc
import pytest

PREFIX = "[Lumi Vantrel][ODBC/CLI Driver]"


@pytest.fixture
def keyed(cnxn):
    cur = cnxn.cursor()
    cur.execute("DROP TABLE IF EXISTS keyed")
    cur.execute("CREATE TABLE keyed (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, note LONG VARCHAR, "
                "amount DECIMAL(9,2))")
    cur.execute("CREATE INDEX keyed_name ON keyed (name)")
    cur.execute("INSERT INTO keyed VALUES (1, 'first', NULL, 1.25)")
    cnxn.commit()
    return cur


def test_tables_lists_the_users_table_and_the_system_tables(keyed):
    rows = keyed.tables(table="KEYED").fetchall()
    assert [(r.table_schem, r.table_name, r.table_type) for r in rows] == [("MAIN", "KEYED", "TABLE")]
    system = keyed.tables(tableType="SYSTEM TABLE").fetchall()
    assert "SYSTABLES" in {r.table_name for r in system}
    assert all(r.table_type == "SYSTEM TABLE" for r in system)


def test_columns_describe_each_column_in_order(keyed):
    rows = keyed.columns(table="KEYED").fetchall()
    assert [(r.column_name, r.data_type, r.type_name, r.column_size, r.decimal_digits, r.nullable,
             r.is_nullable, r.ordinal_position) for r in rows] == [
        ("ID", pyodbc.SQL_INTEGER, "INTEGER", 10, 0, 1, "YES", 1),
        ("NAME", pyodbc.SQL_VARCHAR, "VARCHAR", 20, None, 0, "NO", 2),
        ("NOTE", pyodbc.SQL_LONGVARCHAR, "LONG VARCHAR", 32760, None, 1, "YES", 3),
        ("AMOUNT", pyodbc.SQL_DECIMAL, "DECIMAL", 9, 2, 1, "YES", 4),
    ]
    # One column by name.
    assert [r.column_name for r in keyed.columns(table="KEYED", column="NAME")] == ["NAME"]


def test_statistics_give_the_table_and_its_indexes(keyed):
    rows = keyed.statistics("KEYED").fetchall()
    assert rows[0].type == 0  # SQL_TABLE_STAT
    indexes = [(r.index_name, r.non_unique, r.ordinal_position, r.column_name, r.asc_or_desc) for r in rows[1:]]
    assert indexes == [("PK_KEYED", 0, 1, "ID", "A"), ("KEYED_NAME", 1, 1, "NAME", "A")]
    assert [r.index_name for r in keyed.statistics("KEYED", unique=True).fetchall()[1:]] == ["PK_KEYED"]


def failure(cur, sql, *params):
    with pytest.raises(pyodbc.Error) as failed:
        cur.execute(sql, *params)
    state, text = failed.value.args
    return type(failed.value), state, text


def test_a_syntax_error_carries_the_sqlstate_and_the_token_in_the_clients_text(cnxn):
    kind, state, text = failure(cnxn.cursor(), "SELEC 1")
    assert state == "HY000"
    assert PREFIX + "[Data Server] SQLExecDirect - " in text
    assert "SQLCODE -104" in text
    assert "unexpected token SELEC;" in text


def test_a_missing_table_is_42S02_with_its_name(cnxn):
    kind, state, text = failure(cnxn.cursor(), "SELECT * FROM nowhere_at_all")
    assert kind is pyodbc.ProgrammingError
    assert state == "42S02"
    assert "nowhere_at_all is not a defined object." in text


def test_a_missing_column_is_42S22(keyed):
    kind, state, text = failure(keyed, "SELECT colour FROM keyed")
    assert state == "42S22"
    assert "colour" in text


def test_a_duplicate_key_and_a_null_into_not_null_are_refused_with_the_names(keyed):
    kind, state, text = failure(keyed, "INSERT INTO keyed (id, name) VALUES (?, ?)", 1, "again")
    assert state == "HY000"
    assert "SQLCODE -803" in text and "keyed" in text
    kind, state, text = failure(keyed, "INSERT INTO keyed (id) VALUES (2)")
    assert "SQLCODE -407" in text and "keyed.name" in text
    # The failed statements changed nothing; the connection goes on.
    assert keyed.execute("SELECT COUNT(*) FROM keyed").fetchval() == 1


def test_a_value_of_no_application_type_of_the_driver_is_refused_before_it_is_sent(cnxn):
    # Integers beyond 32 bits reach pyodbc's SQL_C_SBIGINT, which the driver does not take.
    kind, state, text = failure(cnxn.cursor(), "SELECT ?", 2 ** 40)
    assert state == "HY003"
    assert PREFIX + " SQLBindParameter - " in text
    # fast_executemany binds every integer parameter that way.
    cur = cnxn.cursor()
    cur.execute("DROP TABLE IF EXISTS fast")
    cur.execute("CREATE TABLE fast (n INTEGER)")
    cur.fast_executemany = True
    with pytest.raises(pyodbc.Error) as refused:
        cur.executemany("INSERT INTO fast VALUES (?)", [(1,), (2,)])
    assert refused.value.args[0] == "HY003"


def test_text_longer_than_a_data_at_execution_buffer_is_refused_as_truncated(cnxn):
    cur = cnxn.cursor()
    cur.execute("DROP TABLE IF EXISTS long_text")
    cur.execute("CREATE TABLE long_text (t LONG VARCHAR)")
    cur.execute("INSERT INTO long_text VALUES (?)", "y" * 4096)
    kind, state, text = failure(cur, "INSERT INTO long_text VALUES (?)", "y" * 4097)
    assert state == "22001"
    assert "SQLPutData" in text
    # The statement still waits for the value (a shorter piece would do): cancel ends that.
    cur.cancel()
    assert cur.execute("SELECT length(t) FROM long_text").fetchval() == 4096
