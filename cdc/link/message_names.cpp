// The names by which the traces know the messages of the protocol: the control messages and
// the named payload messages.
#include "cdc/connection/frames.h"

namespace zuk::cdc {

// The trace name comes from a scan of a fixed table of control and payload message ids. The result
// points to a string literal, so it stays valid for the life of the process and the caller must
// not free it. An id outside the table gives an empty string, never null, so the result can go
// straight into a text format. For example, 0x2006 gives GWD_COMMIT, while 0x1D1D gives the empty
// string.
const char* MessageName(uint32_t id) {
  struct Named {
    uint32_t id;
    const char* name;
  };
  // The entries need no order, because each id occurs once. A doubled byte does not mark a control
  // message: 0x2020 has one too, yet it belongs to the payload group.
  static const Named kNames[] = {
      {0xDDDD, "START_LINK_3"}, {0xDCDC, "START_LINK_4"}, {0xCFCF, "START_SESSION_1"},
      {0xCDCD, "START_SESSION_3"}, {0xBFBF, "OPEN_LINK_1"}, {0xBDBD, "OPEN_LINK_3"},
      {0xAFAF, "OPEN_SESSION_1"}, {0xAEAE, "OPEN_SESSION_2"},
      {0x9C9C, "OPEN_CONVERSATION_11"}, {0x9B9B, "OPEN_CONVERSATION_12"},
      {0x9A9A, "KZKI_MT_CONVERSATION_FAILED"}, {0x8F8F, "KZKI_MT_EXPAND_LINK_1"},
      {0x8E8E, "KZKI_MT_EXPAND_LINK_2"}, {0x7F7F, "KZKI_MT_POLL_REMOTE_1"},
      {0x7E7E, "KZKI_MT_POLL_REMOTE_2"}, {0x4040, "KZKI_TS_KEEPALIVE_1"},
      {0x3131, "KZKI_MT_DISCONNECT_CONVERSATION_"}, {0x2F2F, "KZKI_MT_CLOSE_SESSION_1"},
      {0x2E2E, "KZKI_MT_CLOSE_SESSION_2"}, {0x2D2D, "KZKI_MT_CLOSE_SESSION_3"},
      {0x1F1F, "KZKI_MT_STOP_LINK_1"}, {0x1E1E, "KZKI_MT_STOP_LINK_2"},
      {0x1C1C, "KZKI_MT_STOP_LINK_4"},
      {0x201A, "GWD_INSERT"}, {0x2032, "GWD_UPDATE"}, {0x200B, "GWD_DELETE"},
      {0x2006, "GWD_COMMIT"}, {0x2020, "GWD_REPORT_POSITION"}, {0x2019, "GWD_HEARTBEAT"},
      {0x2026, "GWD_SIGN_ON"}, {0x2027, "GWD_SIGN_ON_STATUS"}, {0x200E, "GWD_END_HANDSHAKE"},
      {0x201D, "GWD_MY_CODE_PAGE"}, {0x2033, "GWD_USE_THIS_CODE_PAGE"},
      {0x2002, "GWD_CAPS_REPORT"}, {0x202A, "GWD_START_DESCRIBE"},
      {0x200D, "GWD_END_DESCRIBE"}, {0x202F, "GWD_START_TABLE_DESCRIBE"},
      {0x2013, "GWD_END_TABLE_DESCRIBE"}, {0x2004, "GWD_COLUMN_DESCRIBE"},
      {0x2016, "GWD_GET_POSITION"}, {0x201C, "GWD_LOG_EVENT"}, {0x2024, "GWD_SHUT_DOWN"},
      {0x2025, "GWD_SIGN_OFF"}, {0x202C, "GWD_START_REPLICATE"},
      {0x2010, "GWD_END_REPLICATE"}, {0x2029, "GWD_START_DATA_CHANNEL"},
      {0x2007, "GWD_CONF_DATA_CHANNEL"}, {0x2008, "GWD_CONF_END_TBL_DESCRIBE"},
      {0x200A, "GWD_CONF_TABLE_ID"}, {0x202E, "GWD_START_SKIP_TBL_DESC"},
      {0x2028, "GWD_SKIP_TBL_DESC"}, {0x2012, "GWD_END_SKIP_TBL_DESC"},
      {0x202D, "GWD_START_RQST_TBL_DESC"}, {0x2023, "GWD_RQST_TBL_DESC"},
      {0x2011, "GWD_END_RQST_TBL_DESC"}, {0x2022, "GWD_REPORT_TABLE_ID"},
      {0x203A, "GWD_REPORT_JOURNAL_NO"}, {0x203B, "GWD_REPORT_UTC_OFFSET"},
  };
  // The first match wins, so a second entry added under an id already listed would never be found.
  for (const Named& n : kNames)
    if (n.id == id) return n.name;
  return "";
}

}  // namespace zuk::cdc
