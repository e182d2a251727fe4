// Index selection: the candidate indexes of a table built from its index definitions, each
// scored by how well the WHERE predicate's postfix constrains its key columns, and the best
// one chosen.
#include <cstring>

#include "server/query/pfx_convert.h"
#include "server/values/sql_values.h"
#include "zuk_connection.h"
#include "zuk_log.h"
#include "zuk_tsk.h"

namespace zuk::server {

namespace {

// Pending comparison results, not tokens: a AND b AND c written left to right never holds more
// than two, while operands nested to the right each take a slot.
constexpr int kStackDepth = 16;
constexpr uint16_t kTraceFlags = 0x0040;

TSK* taskOf(const TableAccessBlock* b) {
  return b->connection != nullptr ? ZukConnectionTask(b->connection) : nullptr;
}

const CatalogColumn* columnOf(const TableAccessBlock* b, int16_t n) {
  // Column numbers count from 1, so n = 1 gives columns[0]. Zero, negative and too large numbers
  // give null, as does a block without table or columns.
  if (b->columns == nullptr || b->table == nullptr || n < 1 || n > b->table->columnCount) {
    return nullptr;
  }
  return b->columns + (n - 1);
}

// The score of one key column: 3 an equality (or IN list), 2 a range where ranges are
// allowed, 0 otherwise; AND keeps the larger, OR the smaller. A postfix nesting deeper than
// the stack, or a connective without two operands, scores 0.
uint16_t scoreKeyColumn(const TableAccessBlock* b, int16_t column, uint16_t rangesAllowed) {
  if (b->postfix == nullptr) return 0;
  uint16_t stack[kStackDepth] = {};
  int top = -1;
  int16_t remembered = 0;
  bool constant = false;
  // A token of length 0 ends the postfix. Operand tokens are only noted, in remembered and
  // constant; a comparison then turns them into one score on the stack.
  for (const uint8_t* t = b->postfix; ZukPfxTokenLength(t) != 0; t = ZukPfxNext(t)) {
    const uint16_t code = ZukPfxTokenCode(t);
    const uint16_t length = ZukPfxTokenLength(t);
    if (length < 4) return 0;
    uint16_t push = 0;
    bool pushes = true;
    switch (code) {
      case ZUK_PFX_COLUMN:
        // The column number takes the two bytes after the 4-byte token head, so a shorter token
        // must be refused before it is read.
        if (length < 6) return 0;
        remembered = ZukRawI16(t, ZUK_PFX_PAYLOAD);
        pushes = false;
        break;
      case ZUK_PFX_REAL: case ZUK_PFX_GRAPHIC: case ZUK_PFX_HEX: case ZUK_PFX_INTEGER:
      case ZUK_PFX_STRING:
        constant = true;
        pushes = false;
        break;
      case ZUK_PFX_EQ:
        // The constant may stand on either side, since only its presence is noted. A comparison of
        // two columns has no constant and scores 0.
        push = remembered == column && constant ? 3 : 0;
        break;
      case ZUK_PFX_LT: case ZUK_PFX_LE: case ZUK_PFX_GT: case ZUK_PFX_GE:
        push = remembered == column && constant && rangesAllowed ? 2 : 0;
        break;
      case ZUK_PFX_NE: case ZUK_PFX_IS_NULL: case ZUK_PFX_NOT_NULL: case ZUK_PFX_NOT_IN:
        // These give the key nothing to search by, but must still push a 0 so that a following AND
        // or OR finds its two operands.
        push = 0;
        break;
      case ZUK_PFX_IN:
        push = remembered == column ? 3 : 0;
        break;
      case ZUK_PFX_AND:
      case ZUK_PFX_OR:
        if (top < 1) return 0;
        // For column A, "A = 1 AND B > 5" pushes 3 and then 0, and AND keeps 3, because the key
        // may narrow the search by A alone. With OR it is 0: rows that satisfy only the B side
        // would be missed.
        stack[top - 1] = code == ZUK_PFX_AND ? (stack[top - 1] > stack[top] ? stack[top - 1] : stack[top])
                                             : (stack[top - 1] < stack[top] ? stack[top - 1] : stack[top]);
        --top;
        pushes = false;
        break;
      default:
        pushes = false;
        break;
    }
    if (pushes) {
      if (top + 1 >= kStackDepth) return 0;
      stack[++top] = push;
      // Operands belong to one comparison only; without the reset, a column or constant would
      // count again for the next operator.
      remembered = 0;
      constant = false;
    }
  }
  return top >= 0 ? stack[0] : 0;
}

// Rates a whole index from its columns' scores: 3 when equalities fix the full key, 2 when a range
// is involved, 1 when only a leading part is constrained, 0 when unusable. Key mode 1 walks the
// key columns in order; other modes work on byte positions in the record, where key fields may
// overlap.
uint16_t scoreIndex(const TableAccessBlock* b, const CatalogIndexEntry* e) {
  uint16_t score = 0;
  if (e->keyMode == 1) {
    const CatalogKeyColumn* k = e->keys;
    if (k != nullptr) score = scoreKeyColumn(b, k->columnNumber, k->rangesAllowed);
    // The first key column decides whether the index is usable at all. Column scores 3, 2 give 2;
    // 3, 0 give 1; 0, 3 stay 0.
    if (score != 0) {
      for (k = k->next; k != nullptr; k = k->next) {
        const uint16_t s = scoreKeyColumn(b, k->columnNumber, k->rangesAllowed);
        if (s == 0) {
          score = 1;
          break;
        }
        if (s < score) score = s;
      }
    }
  } else {
    // The key is the stretch of the record the key fields cover.
    int start = 0x7FFFFFFF, end = -1;
    for (const CatalogKeyColumn* k = e->keys; k != nullptr; k = k->next) {
      const CatalogColumn* c = columnOf(b, k->columnNumber);
      // This pass resolves each key column, so the loops below can use columnOf without another
      // null check.
      if (c == nullptr) return 0;
      if (c->fieldOffset < start) start = c->fieldOffset;
      if (c->fieldOffset + c->fieldLength > end) end = c->fieldOffset + c->fieldLength;
    }
    int covered = 0;
    for (const CatalogKeyColumn* k = e->keys; k != nullptr; k = k->next) {
      const CatalogColumn* c = columnOf(b, k->columnNumber);
      // Only a field that begins where the key begins can open the search; with none constrained,
      // covered stays 0 and the score is 0.
      if (c->fieldOffset != start) continue;
      const uint16_t s = scoreKeyColumn(b, k->columnNumber, k->rangesAllowed);
      if (s != 0 && s >= score) {
        score = s;
        if (c->fieldLength > covered) covered = c->fieldLength;
      }
    }
    // Grows the covered stretch field by field. With fields at offset 0 length 4 and offset 4
    // length 2, covered goes from 4 to 6 and meets the key's end.
    while (covered > 0 && covered < end - start) {
      const int at = start + covered;
      const CatalogKeyColumn* extend = nullptr;
      uint16_t extendScore = 0;
      // Prefers a field that does not lower the score; the second loop accepts any constrained
      // field at the same offset.
      for (const CatalogKeyColumn* k = e->keys; k != nullptr && extend == nullptr; k = k->next) {
        const CatalogColumn* c = columnOf(b, k->columnNumber);
        const uint16_t s = c->fieldOffset == at ? scoreKeyColumn(b, k->columnNumber, k->rangesAllowed) : 0;
        if (c->fieldOffset == at && s >= score) extend = k, extendScore = s;
      }
      for (const CatalogKeyColumn* k = e->keys; k != nullptr && extend == nullptr; k = k->next) {
        const CatalogColumn* c = columnOf(b, k->columnNumber);
        const uint16_t s = c->fieldOffset == at ? scoreKeyColumn(b, k->columnNumber, k->rangesAllowed) : 0;
        if (s != 0) extend = k, extendScore = s;
      }
      if (extend == nullptr) {
        // Nothing constrained starts exactly at the next byte, so just a leading part of the key
        // is known.
        score = 1;
        break;
      }
      if (extendScore < score) score = extendScore;
      const int grow = columnOf(b, extend->columnNumber)->fieldLength;
      // A field without length would leave covered unchanged and the loop would never end.
      if (grow <= 0) {
        score = 1;
        break;
      }
      covered += grow;
    }
  }
  // An index that takes no partial match needs an equality over its full key, so scores 1 and 2
  // become 0.
  if (e->partialMatch == 0 && score < 3) score = 0;
  return score;
}

void trace(const TableAccessBlock* b, const CatalogIndexEntry* chosen) {
  TSK* task = taskOf(b);
  if (!ZukTaskGate(task, 3, kTraceFlags)) return;
  StatusBlock st;
  ZukStatusSet(&st, 3, kTraceFlags, ZUK_SPCRC_TRACE, 0, 0);
  if (chosen == nullptr) {
    VHPutLog("IXSL", "MSLABTPD", __LINE__, &st, &task->gtid, &hInitPH, &hLogPH, 256, "%s",
             "No useable Index found");
  } else if (chosen->definition != nullptr) {
    // Width and precision are both fixed, so owner and name are read for at most 8 and 20
    // characters and need no terminator.
    VHPutLog("IXSL", "MSLABTPD", __LINE__, &st, &task->gtid, &hInitPH, &hLogPH, 256,
             "Selected Index: %*.*s.%*.*s", 8, 8, chosen->definition->owner, 20, 20,
             chosen->definition->name);
  } else {
    VHPutLog("IXSL", "MSLABTPD", __LINE__, &st, &task->gtid, &hInitPH, &hLogPH, 256,
             "Selected Index: %s",
             chosen->callerName != nullptr ? chosen->callerName : "(unnamed user defined)");
  }
}

}  // namespace

}  // namespace zuk::server

extern "C" {

ZUK_API uint16_t RangeSupportedForKeyColumn(const CatalogColumn* column) {
  // A null column gives 0, so BuildCatalogIndexList can pass the result of columnOf unchecked.
  if (column == nullptr || zuk::server::HasFieldProc(column)) return 0;
  switch (zuk::server::baseType(column->sqlType)) {
    case ZUK_SQLT_CHAR:
      return 1;
    case ZUK_SQLT_DECIMAL:
      return column->isSigned ? 0 : 1;
    default:
      // Integers are in the machine's order and do not sort bytewise.
      return 0;
  }
}

// Counts first, then takes one piece of storage: all entries, followed by all key columns. Two
// indexes with three keys in total give 2 entries and then 3 key columns. Returns null when there
// are no indexes or no storage.
ZUK_API CatalogIndexEntry* BuildCatalogIndexList(TableAccessBlock* block, AABufMgr* arena) {
  if (block == nullptr || block->indexes == nullptr) return nullptr;
  size_t entries = 0, keys = 0;
  for (const IndexDefinition* d = block->indexes; d != nullptr; d = d->next) {
    ++entries;
    for (const IndexKeyColumn* k = d->keys; k != nullptr; k = k->next) ++keys;
  }
  const size_t size = entries * sizeof(CatalogIndexEntry) + keys * sizeof(CatalogKeyColumn);
  auto* space = static_cast<uint8_t*>(AArsPrivateSpace(arena ? arena : &block->arena, size));
  if (space == nullptr) return nullptr;
  // The zeroes also end each key chain, since the last key column's next is never set.
  std::memset(space, 0, size);
  auto* e = reinterpret_cast<CatalogIndexEntry*>(space);
  auto* kc = reinterpret_cast<CatalogKeyColumn*>(space + entries * sizeof(CatalogIndexEntry));
  size_t i = 0;
  for (IndexDefinition* d = block->indexes; d != nullptr; d = d->next, ++i) {
    e[i].definition = d;
    e[i].partialMatch = 1;
    e[i].keyMode = 1;
    e[i].next = i + 1 < entries ? &e[i + 1] : nullptr;
    CatalogKeyColumn** link = &e[i].keys;
    // kc is not reset between indexes: each takes its key columns where the previous one stopped,
    // which fits only while both passes walk the same chains.
    for (const IndexKeyColumn* k = d->keys; k != nullptr; k = k->next, ++kc) {
      kc->columnNumber = k->columnNumber;
      kc->rangesAllowed = RangeSupportedForKeyColumn(zuk::server::columnOf(block, k->columnNumber));
      *link = kc;
      link = &kc->next;
    }
  }
  return e;
}

// Scores the list in order and stops at the first 3, as nothing can beat it. Otherwise it looks
// for a 2, then a 1; equal scores go to the earlier entry. Scores are written into the entries,
// and those after a 3 are not updated. An empty list, or one scoring 0 throughout, gives null.
ZUK_API CatalogIndexEntry* SelectIndex(TableAccessBlock* block, CatalogIndexEntry* first) {
  if (block == nullptr) return nullptr;
  CatalogIndexEntry* chosen = nullptr;
  for (CatalogIndexEntry* e = first; e != nullptr; e = e->next) {
    e->score = zuk::server::scoreIndex(block, e);
    if (e->score == 3) {
      chosen = e;
      break;
    }
  }
  for (uint16_t want = 2; chosen == nullptr && want >= 1; --want) {
    for (CatalogIndexEntry* e = first; e != nullptr && chosen == nullptr; e = e->next) {
      if (e->score == want) chosen = e;
    }
  }
  zuk::server::trace(block, chosen);
  return chosen;
}

}  // extern "C"
