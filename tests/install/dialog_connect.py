"""dialog_connect.py DSN: connects through unixODBC's SQLDriverConnect with SQL_DRIVER_COMPLETE
and a window, so that a data source that requires the user id makes the driver start its login
dialog helper (driven by ZUK_LOGINDLG_TEST on the offscreen platform). Exit 0 when connected;
otherwise prints the diagnostics and exits 1."""
import ctypes
import sys

SQL_HANDLE_ENV, SQL_HANDLE_DBC = 1, 2
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_NTS = -3
SQL_DRIVER_COMPLETE = 1

odbc = ctypes.CDLL("libodbc.so.2")
odbc.SQLAllocHandle.argtypes = [ctypes.c_short, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
odbc.SQLSetEnvAttr.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
odbc.SQLDriverConnect.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_short,
                                  ctypes.c_char_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short),
                                  ctypes.c_ushort]
odbc.SQLGetDiagRec.argtypes = [ctypes.c_short, ctypes.c_void_p, ctypes.c_short, ctypes.c_char_p,
                               ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_short,
                               ctypes.POINTER(ctypes.c_short)]
odbc.SQLDisconnect.argtypes = [ctypes.c_void_p]
odbc.SQLFreeHandle.argtypes = [ctypes.c_short, ctypes.c_void_p]


def diagnostics(kind, handle):
    lines = []
    for record in range(1, 10):
        state, text = ctypes.create_string_buffer(6), ctypes.create_string_buffer(1024)
        native, length = ctypes.c_int(), ctypes.c_short()
        if odbc.SQLGetDiagRec(kind, handle, record, state, ctypes.byref(native), text, 1024,
                              ctypes.byref(length)) not in (0, 1):
            break
        lines.append(f"[{state.value.decode()}] {native.value:#x} {text.value.decode(errors='replace')}")
    return "\n".join(lines)


env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
odbc.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(env))
odbc.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, ctypes.c_void_p(SQL_OV_ODBC3), 0)
odbc.SQLAllocHandle(SQL_HANDLE_DBC, env, ctypes.byref(dbc))
out, out_length = ctypes.create_string_buffer(1024), ctypes.c_short()
window = ctypes.c_void_p(1)  # the driver has no native windows: any handle is a window to it
rc = odbc.SQLDriverConnect(dbc, window, f"DSN={sys.argv[1]};".encode(), SQL_NTS, out, 1024,
                           ctypes.byref(out_length), SQL_DRIVER_COMPLETE)
if rc not in (0, 1):
    print(f"SQLDriverConnect returned {rc}\n{diagnostics(SQL_HANDLE_DBC, dbc)}")
    sys.exit(1)
odbc.SQLDisconnect(dbc)
odbc.SQLFreeHandle(SQL_HANDLE_DBC, dbc)
odbc.SQLFreeHandle(SQL_HANDLE_ENV, env)
print("connected through the login dialog")
