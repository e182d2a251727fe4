// The words of the configuration language: the 126 keywords, in the order of the keyword
// table (a keyword's token is CNFG_TOKEN_KEYWORD plus its index), shared by the lexer that
// recognises them and the parser that expects them.
#pragma once

#include "zuk_config.h"

#define ZUK_CNFG_KEYWORDS(X)                                                                   \
  X(ABORT) X(ACTION) X(ALIAS) X(ALL_CHANGED_ROWS) X(AMPARMS) X(AMPARMS2) X(ANALYZED)           \
  X(BEFORE_VALUES) X(BTREE) X(BUFFER) X(BUFFERS) X(CAT) X(CATALOGS) X(CHANGED_COLS_ONLY)       \
  X(CLIENT) X(CLOSE) X(CODEPAGE) X(COLUMN) X(COMMON) X(COMPRESSION) X(COND) X(CONFIG)          \
  X(CONTROL) X(CONVERSION) X(CPU) X(DATA) X(DATASOURCE) X(DBCS) X(DECODE) X(DEFERRED)          \
  X(DEFLOC) X(DELIMITED) X(DELIMITER) X(DISCONNECT) X(DLTR) X(DRTL) X(ENTRY) X(ERROR)          \
  X(EXAMINED) X(EXCEEDED) X(EXIT) X(EXPLAIN) X(FENK) X(FETCH) X(FILE) X(FILTER) X(GOVERNOR)    \
  X(GZR) X(HOST) X(IDLE) X(INFO) X(INTERLEAVE) X(INTERVAL) X(JOIN) X(KB) X(KWT) X(LD)         \
  X(LEVEL) X(LIST) X(LOCALE) X(LOGICAL) X(LTR) X(MAX) X(MEMORY) X(MESSAGE) X(MSGTYPE) X(NAME)  \
  X(NETWORK) X(NL) X(NO) X(NVA) X(OFF) X(OME) X(ON) X(ORIENTATION) X(OUT) X(OUTPUT)            \
  X(PARAMETERS) X(PDQ) X(POOL) X(PRESENTATION) X(PUB) X(QP) X(QUEUE) X(RESPONSE) X(RETENTION)  \
  X(RETURN) X(RETURNED) X(REWRITE) X(ROLLBACK) X(ROW) X(ROWOP) X(ROWS) X(RTL) X(SERVER)        \
  X(SERVICE) X(SHAPING) X(SHOWCOMPRESULTS) X(SIZE) X(SPACE) X(STATEMENT) X(STATIC) X(STRING)   \
  X(SWAPPING) X(SYMMETRIC) X(SYNCPOINT) X(TABLE) X(TABLES) X(TASK) X(TEMP) X(TEXT) X(TIME)     \
  X(TLX) X(TOPIC) X(TRACE) X(TRANS) X(TRANSPORT) X(UOW) X(US) X(USER) X(USERID)                \
  X(USERPASSWORD) X(VISUAL) X(VISUALTLTR) X(WAIT) X(YES)

namespace zuk::config {

enum Keyword : int {
#define ZUK_CNFG_ENUM(name) K_##name,
  ZUK_CNFG_KEYWORDS(ZUK_CNFG_ENUM)
#undef ZUK_CNFG_ENUM
  kKeywordCount
};
static_assert(kKeywordCount == 126, "the keyword table has 126 words");

// The token of a keyword.
constexpr int Kw(Keyword k) { return static_cast<int>(CNFG_TOKEN_KEYWORD) + static_cast<int>(k); }
// The keyword's text, for messages.
const char* KeywordText(int token);

// Longest token text: one 512-byte buffer with its NUL.
constexpr size_t kTokenBuffer = 512;

}  // namespace zuk::config
