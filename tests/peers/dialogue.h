// The driver's side of the data-server dialogue for the tests: connect messages and SQL
// requests built as the driver builds them (connect record with the enciphered password,
// request bodies with their strings, SQL text, row descriptions and argument blocks), and
// replies taken apart with the library's decoders. Used both on a session object directly and
// over the network against the running program.
#ifndef ZUK_TESTS_PEERS_DIALOGUE_H
#define ZUK_TESTS_PEERS_DIALOGUE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zuk_codepage.h"
#include "zuk_message.h"
#include "zuk_sqlcodec.h"

namespace dlg {

using Bytes = std::vector<uint8_t>;

struct ConnectParams {
  std::string dataSource = "SQLITE";
  std::string user = "alice";
  std::string password = "wonder1and";
  std::string key = "KRD58364";      // enciphers the password
  std::string sentKey = "KRD58364";  // travels in the record
  uint64_t fetchBuffer = 32768;
  uint32_t fetchAhead = 10;
  uint32_t options = 0;  // the connect's option flags; 0: the driver's
  uint32_t correlation[4] = {0x11, 0x22, 0x33, 0x44};
};

// The connect message: class 16, BND1 then CSF1 in part 1.
Bytes ConnectMessage(const ConnectParams& p);

// A header-only class-32 message: disconnect, or cancel (code 254, statement name at 60).
Bytes CloseMessage(const uint32_t correlation[4]);
Bytes CancelMessage(const uint32_t correlation[4], const std::string& statement);
// A cancel of the request with that sequence number (the last correlation word of requests),
// which travels as 8 hexadecimal digits in the tag.
Bytes CancelMessage(const uint32_t correlation[4], const std::string& statement, uint32_t sequence);

// One parameter value as the driver puts it into an argument block.
struct Arg {
  uint16_t type;  // wire type (nullable bit as wanted)
  uint16_t len;
  Bytes value;    // network form; empty with the null flag
  bool null = false;
};
Arg IntArg(int32_t v);
Arg SmallArg(int16_t v);
Arg CharArg(NlsHandle* h, const std::string& text);  // 453, server code page
Arg FloatArg(double v);                              // 481, "(%23.16le)" text
Arg DecimalTextArg(const std::string& text);         // 481 with the decimal text, length 8
Arg PackedArg(const Bytes& packed, uint8_t precision, uint8_t scale);
Arg NullArg(uint16_t type);

struct RequestParams {
  uint32_t type = 0;  // server request type
  std::string cursor, statement;
  std::optional<std::string> sql;  // client text, converted like VHNLSESQL does
  std::vector<std::pair<uint16_t, uint16_t>> rowDesc;  // the row-description block
  std::vector<std::vector<Arg>> sets;
  int32_t csf48 = 1;
  uint32_t correlation[4] = {0x11, 0x22, 0x33, 0x44};
  std::string dataSource = "SQLITE";
  std::string user = "alice";
};

Bytes RequestMessage(NlsHandle* h, const RequestParams& p);

// The requests of the driver's handler, by type.
RequestParams PrepareRequest(const std::string& statement, const std::string& sql,
                             const std::string& cursor = "SQLCUR1");
RequestParams DescribeRequest(const std::string& statement);
RequestParams ExecuteRequest(const std::string& statement, std::vector<std::vector<Arg>> sets = {});
RequestParams OpenRequest(const std::string& statement, const std::string& cursor,
                          std::vector<Arg> args = {});
RequestParams FetchRequest(const std::string& cursor);
RequestParams CloseRequest(const std::string& statement, const std::string& cursor);
RequestParams EndRequest(bool commit);

// An INSERT of rows (n, 'p') for n = 1 .. rows into a table of two columns.
std::string FillRows(const std::string& table, int rows);
// A query that counts without end, until it is interrupted.
extern const char* const kEndlessCount;

// A reply taken apart.
struct Column {
  uint16_t type = 0, len = 0;
  bool null = false;
  Bytes raw;  // network form
};
struct Described {
  uint16_t type = 0, len = 0;
  std::string name;
};
struct Reply {
  bool ok = false;  // decoded
  MSG1 header{};
  BND1 bnd{};  // connect replies
  CSF1 csf{};
  std::vector<SQLCA> sqlcas;
  std::vector<std::vector<Column>> rows;
  std::vector<Described> params, result;
  int32_t sqlcode() const { return sqlcas.empty() ? 0 : sqlcas[0].sqlcode; }
  bool endOfData() const { return header.ulPutMode == 1; }
  std::vector<std::string> tokens(NlsHandle* h) const;  // of the first SQLCA
};

Reply DecodeConnectReply(const Bytes& message);

// Prepares and executes one statement through `request` (a session object or the network);
// the prepare's reply when it failed, else the execute's.
Reply PrepareAndExecute(const std::function<Reply(const RequestParams&)>& request,
                        const std::string& sql, std::vector<std::vector<Arg>> sets = {},
                        const std::string& name = "S1");
// kind: the request type the reply answers (descriptions for prepare and describe).
Reply DecodeReply(NlsHandle* h, const Bytes& message, uint32_t requestType);

// Column values of a decoded row.
int32_t IntOf(const Column& c);
double FloatOf(const Column& c);
std::string TextOf(NlsHandle* h, const Column& c);  // character data, server code page
std::string FixedText(const Column& c);             // DATE/TIME/TIMESTAMP text

// Makes the process's control table when there is none.
void EnsureControlTable();

// A converter pair as a driver with a Latin-1 client would make it (server code page 37).
NlsHandle* OpenConverters(const char* server = "IBM-37", const char* client = "IBM-819");
void CloseConverters(NlsHandle* h);

}  // namespace dlg

#endif
