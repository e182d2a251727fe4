# Every column type the data server keeps, written with executemany and read back with fetchall,
# fetchmany and fetchone, with NULLs, empty and extreme values and text beyond ASCII, and the
# column descriptions pyodbc makes of them. Values without an application type of the driver
# go as text, as an application of this driver passes them: decimals and integers beyond 32
# bits as strings (or a decimal with its input size declared), dates, times and timestamps as
# their character form, which is also how the driver describes them.
import decimal

import pyodbc
import pytest

COLUMNS = ("id INTEGER, s SMALLINT, i INTEGER, b BIGINT, f FLOAT, d DECIMAL(31,2), dn DECIMAL(31,0), "
           "c CHAR(10), v VARCHAR(20), lv LONG VARCHAR, dt DATE, tm TIME, ts TIMESTAMP, "
           "vb VARBINARY(8), bn BINARY(3)")
NAMES = ["id", "s", "i", "b", "f", "d", "dn", "c", "v", "lv", "dt", "tm", "ts", "vb", "bn"]

# What goes in, and what comes back where it differs (CHAR padded, BIGINT and DECIMAL as
# Decimal, binary data as bytearray; a CHAR(10) of accented letters padded to 10 bytes of UTF-8). pyodbc binds -2147483648 as a BIGINT, so it goes as text;
# an empty binary value is no parameter the driver sends, so row 2 gets it from the SQL text.
ROWS = [
    (1, 32767, 2147483647, "9223372036854775807", 1.5, "1234567.89", "123456789012345678",
     "ABCDEFGHIJ", "twenty characters!!!", "long text", "2024-02-29", "23:59:58",
     "2024-02-29 23:59:58.123456", b"\x0a\x1b\x2c", b"\x0a\x1b\x2c"),
    (2, -32768, "-2147483648", "-9223372036854775808", -0.25, "-1234567.89", "-123456789012345678",
     "", "", "", "0001-01-01", "00:00:00", "0001-01-01 00:00:00", None, b"\x00\x00\x00"),
    (3,) + (None,) * 14,
    (4, 0, 0, "0", 0.0, "0.05", "0", "\u00e9t\u00e9", "caf\u00e9 \u00fc\u00df", "\u00e0 " * 300, None, None,
     None, None, None),
]
EXPECTED = [
    (1, 32767, 2147483647, decimal.Decimal("9223372036854775807"), 1.5, decimal.Decimal("1234567.89"),
     decimal.Decimal("123456789012345678"), "ABCDEFGHIJ", "twenty characters!!!", "long text", "2024-02-29",
     "23:59:58", "2024-02-29 23:59:58.123456", bytearray(b"\x0a\x1b\x2c"), bytearray(b"\x0a\x1b\x2c")),
    (2, -32768, -2147483648, decimal.Decimal("-9223372036854775808"), -0.25, decimal.Decimal("-1234567.89"),
     decimal.Decimal("-123456789012345678"), " " * 10, "", "", "0001-01-01", "00:00:00", "0001-01-01 00:00:00",
     bytearray(b""), bytearray(b"\x00\x00\x00")),
    (3,) + (None,) * 14,
    (4, 0, 0, decimal.Decimal("0"), 0.0, decimal.Decimal("0.05"), decimal.Decimal("0"), "\u00e9t\u00e9" + " " * 5,
     "caf\u00e9 \u00fc\u00df", "\u00e0 " * 300, None, None, None, None, None),
]


@pytest.fixture
def every_type(cnxn):
    cur = cnxn.cursor()
    cur.execute("DROP TABLE IF EXISTS every_type")
    cur.execute("CREATE TABLE every_type (%s)" % COLUMNS)
    cur.executemany("INSERT INTO every_type VALUES (%s)" % ", ".join("?" * len(NAMES)), ROWS)
    cur.execute("UPDATE every_type SET vb = x'' WHERE id = 2")
    cnxn.commit()
    return cur


def test_every_type_round_trips_through_executemany_and_fetchall(every_type):
    every_type.execute("SELECT %s FROM every_type ORDER BY id" % ", ".join(NAMES))
    rows = every_type.fetchall()
    assert [tuple(r) for r in rows] == EXPECTED
    # Rows answer by column name too.
    assert rows[0].v == "twenty characters!!!" and rows[2].lv is None


def test_description_gives_name_type_size_scale_and_nullability(every_type):
    every_type.execute("SELECT %s FROM every_type" % ", ".join(NAMES))
    described = [(d[0], d[1], d[4], d[5], d[6]) for d in every_type.description]
    assert described == [
        ("id", int, 10, 0, True),
        ("s", int, 5, 0, True),
        ("i", int, 10, 0, True),
        ("b", decimal.Decimal, 19, 0, True),
        ("f", float, 15, 0, True),
        ("d", decimal.Decimal, 31, 2, True),
        ("dn", decimal.Decimal, 31, 0, True),
        ("c", str, 10, 0, True),
        ("v", str, 20, 0, True),
        ("lv", str, 32700, 0, True),
        ("dt", str, 10, 0, True),
        ("tm", str, 8, 0, True),
        ("ts", str, 26, 0, True),
        ("vb", bytearray, 8, 0, True),
        ("bn", bytearray, 3, 0, True),
    ]
    every_type.fetchall()


def test_not_null_column_is_described_as_such(cnxn):
    cur = cnxn.cursor()
    cur.execute("DROP TABLE IF EXISTS required")
    cur.execute("CREATE TABLE required (k INTEGER NOT NULL, t VARCHAR(5))")
    cur.execute("SELECT k, t FROM required")
    assert [d[6] for d in cur.description] == [False, True]
    assert cur.fetchall() == []


def test_fetchmany_and_fetchone_walk_the_rows_in_order(cnxn):
    cur = cnxn.cursor()
    cur.execute("DROP TABLE IF EXISTS numbers")
    cur.execute("CREATE TABLE numbers (n INTEGER, t VARCHAR(40))")
    cur.executemany("INSERT INTO numbers VALUES (?, ?)", [(n, "row number %d" % n) for n in range(1, 501)])
    cnxn.commit()
    cur.execute("SELECT n, t FROM numbers ORDER BY n")
    seen = []
    first = cur.fetchone()
    seen.append(tuple(first))
    while True:
        block = cur.fetchmany(64)
        if not block:
            break
        assert len(block) <= 64
        seen.extend(tuple(r) for r in block)
    assert seen == [(n, "row number %d" % n) for n in range(1, 501)]
    assert cur.fetchone() is None
    # Iterating a cursor fetches the same way.
    cur.execute("SELECT n FROM numbers WHERE n > 495 ORDER BY n")
    assert [r.n for r in cur] == [496, 497, 498, 499, 500]


def test_parameters_of_each_python_type_the_driver_takes(cnxn):
    cur = cnxn.cursor()
    cur.execute("DROP TABLE IF EXISTS params")
    cur.execute("CREATE TABLE params (i INTEGER, f FLOAT, d DECIMAL(9,2), v VARCHAR(300), vb VARBINARY(300))")
    # A decimal goes as text once its input size declares it DECIMAL.
    cur.setinputsizes([None, None, (pyodbc.SQL_DECIMAL, 9, 2), None, None])
    cur.execute("INSERT INTO params VALUES (?, ?, ?, ?, ?)", -7, 2.75, decimal.Decimal("-12.25"), "x" * 300,
                bytes(range(256)))
    cur.setinputsizes(None)
    # A NULL of every parameter.
    cur.execute("INSERT INTO params VALUES (?, ?, ?, ?, ?)", None, None, None, None, None)
    cur.execute("SELECT i, f, d, v, vb FROM params ORDER BY i DESC")
    assert [tuple(r) for r in cur.fetchall()] == [
        (-7, 2.75, decimal.Decimal("-12.25"), "x" * 300, bytearray(range(256))),
        (None, None, None, None, None),
    ]


def test_rowcount_of_insert_update_delete_and_select(cnxn):
    cur = cnxn.cursor()
    cur.execute("DROP TABLE IF EXISTS counted")
    cur.execute("CREATE TABLE counted (n INTEGER)")
    cur.executemany("INSERT INTO counted VALUES (?)", [(n,) for n in range(10)])
    assert cur.execute("UPDATE counted SET n = n + 100 WHERE n < 4").rowcount == 4
    assert cur.execute("DELETE FROM counted WHERE n >= 100").rowcount == 4
    assert cur.execute("UPDATE counted SET n = 0 WHERE n < 0").rowcount == 0
    cur.execute("SELECT n FROM counted")
    assert cur.rowcount == -1
    assert len(cur.fetchall()) == 6
