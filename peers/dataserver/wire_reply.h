// Building what the server sends: message headers that answer a request (its correlation
// words, tag and route table echoed), the control block and SQL communication areas of a
// reply, the connect record of a connect reply, and the description body of a prepare or
// describe reply. Everything comes out in network form, ready for the transport.
#ifndef ZUKDATASRV_WIRE_REPLY_H
#define ZUKDATASRV_WIRE_REPLY_H

#include <cstdint>
#include <vector>

#include "code_page.h"
#include "column_types.h"
#include "outcome.h"
#include "wire_request.h"

namespace zds {

using Bytes = std::vector<uint8_t>;

// The server's own hop in the route table of its replies.
struct ServerHop {
  uint32_t service = 0;
  uint32_t session = 0;
};

// A whole message answering `request`: the class, the put-mode word (1 marks the end of the
// data in open and fetch replies), the request code, both parts as given.
Bytes BuildMessage(const MessageHeader& request, const ServerHop& hop, uint32_t messageClass,
                   uint32_t putMode, uint32_t requestCode, const Bytes& part1, const Bytes& part2);

// Part 1 of an SQL reply: CSF1 (request type, body length, rows of the row block, the detail
// and extension words) and one SQLCA for the outcome plus one for each further message.
Bytes ReplyPart1(uint32_t requestType, uint64_t part2Length, uint32_t rows, const Outcome& o,
                 const CodePage& cp);

// The SQLCA of an outcome in network form; the tokens go into sqlerrmc in the server code
// page, each followed by a zero byte, as many as fit.
Bytes EncodeSqlca(int32_t sqlcode, const std::vector<std::string>& tokens, const int32_t errd[6],
                  const char warn[8], const CodePage& cp);

// What a connect reply says.
struct ConnectAnswer {
  StatusBlock status{0, ZUK_FLAGS_CLEARED, 0, {0, 0}};
  uint32_t options = 0;
  uint32_t version = 0;  // with the reply form 2 at BND1 280
  uint32_t release = 0;
  bool versionWords = true;
  std::string text;  // BND1 message text
};

// Part 1 of a connect reply (BND1 and CSF1), answering the connect record `asked`; the
// password and key bytes of the request are not echoed.
Bytes ConnectPart1(const ConnectRequest& asked, const ConnectAnswer& a);

// How a description body is built: whole, without a result descriptor block (a CALL before
// its result set is known), or, for tests of the driver, with a result block that counts more
// entries than it holds.
enum class ResultBlock { Whole, Omitted, Overcounted };

// The body of a prepare or describe reply: the parameter descriptor block in the row slot,
// the result descriptor block in the descriptor slot, names in the server code page.
Bytes DescriptionBody(const std::vector<Described>& params, const std::vector<Described>& result,
                      const CodePage& cp, ResultBlock shape = ResultBlock::Whole);

}  // namespace zds

#endif
