// Reading a data-server reply that arrived whole (its MSG1 header already decoded by the
// message API): the parts it claims checked against the bytes present, the CSF1 and every
// SQLCA decoded from copies, and the descriptor blocks of a description reply copied into
// SQLDAs. Nothing here posts or allocates from a handle: the callers (the reply reader and the
// fuzz target) decide what a verdict means.
#ifndef ZUK_ODBC_REPLY_READ_H
#define ZUK_ODBC_REPLY_READ_H

#include <cstdint>

#include "zuk_message.h"
#include "zuk_sqlcodec.h"

namespace zuk::odbc {

enum class ReplyVerdict {
  kOk,
  kNotData,    // message class not 64
  kNoPart1,    // part 1 shorter than a CSF1 and one SQLCA
  kBadBlock,   // CSF1 or SQLCA does not decode
  kMalformed,  // lengths, offsets or counts outside the bytes present
};

struct ReplyParts {
  uint32_t messageClass = 0;
  uint32_t endOfData = 0;      // header +36
  uint32_t sequence = 0;       // the sequence word echoed from the request
  CSF1 csf{};
  SQLCA first{};
  uint32_t sqlcaCount = 0;     // all SQLCAs of part 1, the first included
  const uint8_t* sqlcas = nullptr;  // network form, 136 bytes each
  uint8_t* body = nullptr;     // part 2, network form; null without one
  uint64_t bodyBytes = 0;
  StatusBlock status{};        // of a failed decoding
};

inline constexpr uint32_t kSmallestRowMessage = ZUK_AM_HEADER;

// Checks and splits a reply of `length` bytes whose header is in host form.
ReplyVerdict ReadReplyParts(uint8_t* message, uint64_t length, ReplyParts* out);

// The n-th SQLCA (0-based) of part 1, decoded; false when it does not decode.
bool ReadSqlca(const ReplyParts& parts, uint32_t n, SQLCA* out);

// Checks a row count against the bytes of the body: each row message takes at least a header.
bool RowCountFits(const ReplyParts& parts, uint64_t rows);

// The row block of a host-form row message: inside the body, its entries inside the block and
// its data area behind them.
bool RowBlockFits(const uint8_t* body, uint64_t bodyBytes);

// The size of the SQLDA that CopyDescriptorBlock builds from the descriptor block at item
// offset `offset` of a host-form body of `bodyBytes` bytes; 0 when there is no such block or it
// lies outside the body.
uint64_t DescriptorSqldaSize(const uint8_t* body, uint64_t bodyBytes, uint32_t offset);
// Fills an SQLDA of that size: sqld (and sqln) the entry count, per entry the type (AND
// 0x47FF), the length and at most 30 bytes of the name. Returns the count.
uint32_t CopyDescriptorBlock(const uint8_t* body, uint64_t bodyBytes, uint32_t offset, SQLDA* sqlda);

}  // namespace zuk::odbc

#endif
