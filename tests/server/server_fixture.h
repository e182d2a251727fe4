// What the server-facility tests play of the calling server program: allocate and free
// callbacks that count and can be told to fail, a connection record whose SQL message
// context collects the queued messages, a query context over both, a table and a column
// node with its catalog record.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zuk_connection.h"
#include "zuk_qnode.h"

namespace ztest {

// Allocate and free callbacks that count and can be told to fail the n-th allocation.
struct Storage {
  int allocations = 0, failed = 0, frees = 0, failAt = 0;
  static void* Allocate(StatusBlock*, void* argument, uint64_t size) {
    Storage* s = static_cast<Storage*>(argument);
    if (++s->allocations == s->failAt) {
      ++s->failed;
      return nullptr;
    }
    return std::malloc(size);
  }
  static void Free(StatusBlock*, void* argument, void* block) {
    ++static_cast<Storage*>(argument)->frees;
    std::free(block);
  }
  int live() const { return allocations - failed - frees; }
};

// A queued SQL message: its number, severity letter and tokens.
struct QueuedMessage {
  int32_t number;
  char kind;
  std::vector<std::string> tokens;
};

// The calling program's request: a connection whose message context collects messages,
// with a query context, a table and a column of one SQL type.
class ServerRequest {
 public:
  ServerRequest() {
    std::memset(&conn, 0, sizeof conn);
    std::memset(&ctx, 0, sizeof ctx);
    std::memset(&table, 0, sizeof table);
    std::memset(&replySqlca_, 0, sizeof replySqlca_);
    reply_.messageList = nullptr;
    reply_.replySqlca = &replySqlca_;
    conn.sqlMessages.flags = ZUK_SQLMSG_COLLECT;
    conn.sqlMessages.allocate = &Storage::Allocate;
    conn.sqlMessages.release = &Storage::Free;
    conn.sqlMessages.argument = &messageStorage;
    conn.sqlMessages.replyState = &reply_;
    ctx.request = &conn;
    ctx.allocate = &Storage::Allocate;
    ctx.release = &Storage::Free;
    ctx.allocator = &storage;
    ctx.allocator2 = &storage2;
    std::memcpy(table.owner, "OWNER   ", 8);
    std::memcpy(table.name, "TABLE               ", 20);
    std::memcpy(table.tableType, "SEQ ", 4);
    ctx.columnCheck.table = &table;
    std::memset(node_, 0, sizeof node_);
    std::memset(&column, 0, sizeof column);
    ZukRawPutPtr(node_, ZUK_QN_OPERAND3, "COL");
    ZukRawPutPtr(node_, ZUK_QN_CATALOG, &column);
    ZukRawPutU16(node_, ZUK_QN_KIND, ZUK_QN_IDENTIFIER);
  }
  ~ServerRequest() {
    StatusBlock st;
    DeleteSQLMsgs(&st, &conn.sqlMessages);
  }
  ServerRequest(const ServerRequest&) = delete;
  ServerRequest& operator=(const ServerRequest&) = delete;

  // The column node's SQL type and length (DECIMAL: precision << 8 | scale).
  QueryNode* Column(uint16_t type, uint16_t length) {
    ZukRawPutU16(node_, ZUK_QN_VALUE_TYPE, type);
    ZukRawPutU16(node_, ZUK_QN_VALUE_DESC, length);
    return reinterpret_cast<QueryNode*>(node_);
  }
  std::vector<QueuedMessage> Messages() const {
    std::vector<QueuedMessage> out;
    AAQueueHead* head = reply_.messageList;
    if (head == nullptr) return out;
    for (AAQueueElement* e = head->first; e != reinterpret_cast<AAQueueElement*>(head);
         e = e->next) {
      const SQLCA& ca = reinterpret_cast<SQLCAElement*>(e)->sqlca;
      QueuedMessage m{ca.sqlcode, ca.sqlwarn[0], {}};
      const int16_t n = ZukSqlcaTokenLength(&ca);
      for (int i = 0; i < n;) {
        std::string t(ca.sqlerrmc + i, strnlen(ca.sqlerrmc + i, static_cast<size_t>(n - i)));
        i += static_cast<int>(t.size()) + 1;
        m.tokens.push_back(t);
      }
      out.push_back(m);
    }
    return out;
  }

  ConnectionRecord conn;
  QueryContext ctx;
  TableDescriptor table;
  CatalogColumn column;
  Storage storage, storage2, messageStorage;

 private:
  SqlMsgReplyState reply_{};
  SQLCA replySqlca_;
  alignas(8) uint8_t node_[ZUK_QN_EXPRESSION_SIZE];
};

}  // namespace ztest
