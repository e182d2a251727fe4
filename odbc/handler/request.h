// The SQL requests the driver sends to the data server: the body of each request type (an
// AmMessage in host form), the CSF1 control block and empty SQLCA in front of it, the MSG1
// header with the connection's correlation words and route table, all turned to network form
// and sent on the connection's server session. Each request carries a sequence number in the
// high half of its last correlation word, which the server echoes, so that the reply reader
// can tell the awaited answer from a stale one.
#ifndef ZUK_ODBC_REQUEST_H
#define ZUK_ODBC_REQUEST_H

#include <cstdint>
#include <vector>

#include "odbc/handles/handle_records.h"
#include "zuk_sqlcodec.h"
#include "zuk_status.h"

namespace zuk::odbc {

enum ServerRequestType : uint16_t {
  kSrtCommit = 0,
  kSrtRollback = 1,
  kSrtClose = 5,
  kSrtDescribe = 18,
  kSrtExecute = 20,
  kSrtFetch = 23,
  kSrtOpen = 32,
  kSrtPrepare = 33,
};

// Server option flags of the connection (from the connect reply).
inline constexpr uint64_t kServerClosesAtEnd = 0x1;
inline constexpr uint64_t kServerRowsWithOpen = 0x2;
inline constexpr uint64_t kServerKeepsOnCommit = 0x10;
inline constexpr uint64_t kServerKeepsAlways = 0x20;
inline constexpr uint64_t kServerOption2000 = 0x2000;

inline constexpr uint32_t kRequestPart1 = 224;  // CSF1 and one SQLCA

struct RequestItems {
  uint16_t type = 0;
  const char* text = nullptr;          // SQL text (client code page), or null
  uint64_t textLength = 0;
  const char* statementName = nullptr; // string B, or null
  const char* cursorName = nullptr;    // string A, or null
  uint8_t option = 0;                  // byte 5 of the prepare and describe bodies
};

// A request body in host form, built for the items (the text already converted: a 16-bit or
// 32-bit length word, then the bytes). rowDescription: the SQLDA whose row-description block
// goes with open and fetch bodies (null: none). False for an unknown type or a body beyond
// 32 bits.
bool BuildRequestBody(const RequestItems& items, const void* convertedText, uint64_t convertedBytes,
                      bool longText, const SQLDA* rowDescription, std::vector<uint8_t>* body);

// The CSF1 of a request in host form.
void FillRequestCsf(CSF1* csf, uint16_t type, uint64_t bodyBytes);

// Builds and sends one request for the statement (null for commit and rollback) on its
// connection; the sequence number it carries goes to *sequence. 1 when the transport took the
// message, 0 after posting on the statement (or the connection).
int SendServerRequest(StatusBlock* status, const RequestItems& items, StatementRecord* s,
                      ConnectionRecord* c, uint32_t* sequence);

}  // namespace zuk::odbc

#endif
