// The conversions of an AmMessage body between host form and network form. One walker
// visits the body's items in the order the wire wants (strings, SQL text, row slot,
// descriptor slot, argument blocks; the header first towards the host and last towards the
// network). It runs twice: first reading only, to check every item against the body's
// extent; then, when the whole body is sound, converting. The second walk checks again as it
// goes. The first walk also refuses items that overlap one another, so the second reads
// exactly what the first checked: a body is converted whole or not at all.
#include <cstring>

#include "messaging/am_blocks.h"
#include "messaging/sql_names.h"
#include "messaging/wire_bytes.h"
#include "zuk_sqlcodec.h"
#include "zuk_xlate.h"

namespace {

using namespace zuk::am;
using namespace zuk::wire;

enum class NameCodec : uint8_t { Tables, CodePage };

// What one conversion does with each part of a body.
struct Plan {
  bool toNet;
  bool textBytes;      // the SQL text's bytes are translated (not for requests to the server)
  bool rowSlotIsDesc;  // the row slot holds a descriptor block
  uint64_t rowBlocks;  // row blocks in the row slot
  uint64_t argBlocks;  // argument blocks
  bool values;         // row and argument blocks carry values that must lie inside them
  NameCodec names;
  StatusBlock* status;
  void* handle;
  // A row message's columns as its one row block's check finds them (AmtoLocalRow).
  AmRowEntry* entries = nullptr;
  uint32_t capacity = 0;
  uint32_t* found = nullptr;
};

Plan netPlan(bool rowSlotIsDesc) {
  return Plan{true, true, rowSlotIsDesc, 1, 1, false, NameCodec::Tables, nullptr, nullptr};
}

class Walker {
 public:
  Walker(uint8_t* body, uint64_t extent, const Plan& plan, bool apply)
      : b_(body), plan_(plan), apply_(apply) {
    view_ = Body{body, extent, plan.toNet ? Order::Host : Order::Net};
  }

  bool run();
  bool runRowBlockOnly();
  const Fault& fault() const { return fault_; }
  bool nameFailed() const { return nameFailed_; }

 private:
  bool bad(uint64_t where, uint64_t value) {
    fault_ = Fault{where, value};
    return false;
  }
  void turn16(uint64_t pos) { plan_.toNet ? hostToNet16(b_ + pos) : netToHost16(b_ + pos); }
  void turn32(uint64_t pos) { plan_.toNet ? hostToNet32(b_ + pos) : netToHost32(b_ + pos); }
  void store16(uint64_t pos, uint16_t v) {
    plan_.toNet ? storeBE16(b_ + pos, v) : storeHost<uint16_t>(b_ + pos, v);
  }
  void store32(uint64_t pos, uint32_t v) {
    plan_.toNet ? storeBE32(b_ + pos, v) : storeHost<uint32_t>(b_ + pos, v);
  }
  void translate(uint64_t pos, uint32_t len) {
    plan_.toNet ? A1xHtoN(b_ + pos, b_ + pos, len) : A1xNtoH(b_ + pos, b_ + pos, len);
  }

  void turnHeader();
  bool string16(uint64_t pos, uint64_t field, bool codePage);
  bool text(uint64_t pos, bool longForm);
  bool rowBlocks(uint64_t pos, uint64_t count, uint64_t field);
  bool descBlock(uint64_t pos, uint64_t field);
  void turnRowBlock(const RowBlock& rb);
  void occupy(uint64_t begin, uint64_t end, uint64_t field) {
    if (!apply_) items_[itemCount_++] = Item{begin, end, field};
  }
  bool disjoint();

  uint8_t* b_;
  Body view_;
  const Plan& plan_;
  bool apply_;
  Fault fault_;
  bool nameFailed_ = false;
  uint64_t descSeen_[2] = {0, 0};
  struct Item {
    uint64_t begin, end, field;
  };
  Item items_[6];  // the top-level items: strings A and B, text, three slots
  int itemCount_ = 0;
};

bool Walker::disjoint() {
  for (int i = 0; i < itemCount_; ++i)
    for (int k = 0; k < i; ++k)
      if (items_[i].begin < items_[k].end && items_[k].begin < items_[i].end)
        return bad(items_[i].field, items_[i].begin - ZUK_AM_BASE);
  return true;
}

void Walker::turnHeader() {
  turn32(ZUK_AM_TOTAL);
  for (uint32_t w = ZUK_AM_REQWORD; w <= ZUK_AM_LEN_TEXT; w += 2) turn16(w);
  for (uint32_t w = ZUK_AM_OFF_A; w <= ZUK_AM_OFF_ARGS; w += 4) turn32(w);
}

bool Walker::run() {
  if (view_.extent < ZUK_AM_HEADER) return bad(ZUK_AM_TOTAL, view_.extent - ZUK_AM_BASE);
  uint64_t pos[6];
  static constexpr uint32_t kSlots[6] = {ZUK_AM_OFF_A,   ZUK_AM_OFF_B,    ZUK_AM_OFF_TEXT,
                                         ZUK_AM_OFF_ROW, ZUK_AM_OFF_DESC, ZUK_AM_OFF_ARGS};
  for (int i = 0; i < 6; ++i)
    if (!slotPosition(view_, kSlots[i], pos[i], fault_)) return false;
  const bool longText = ld16(b_ + ZUK_AM_LEN_TEXT, view_.order) == ZUK_AM_TEXT_LONG;

  if (apply_ && !plan_.toNet) turnHeader();
  if (pos[0] != 0 && !string16(pos[0], ZUK_AM_OFF_A, false)) return false;
  if (pos[1] != 0 && !string16(pos[1], ZUK_AM_OFF_B, false)) return false;
  if (pos[2] != 0 && !text(pos[2], longText)) return false;
  if (pos[3] != 0) {
    const bool ok = plan_.rowSlotIsDesc ? descBlock(pos[3], ZUK_AM_OFF_ROW)
                                        : rowBlocks(pos[3], plan_.rowBlocks, ZUK_AM_OFF_ROW);
    if (!ok) return false;
  }
  if (pos[4] != 0 && !descBlock(pos[4], ZUK_AM_OFF_DESC)) return false;
  if (pos[5] != 0 && !rowBlocks(pos[5], plan_.argBlocks, ZUK_AM_OFF_ARGS)) return false;
  if (!apply_ && !disjoint()) return false;
  if (apply_ && plan_.toNet) turnHeader();
  return true;
}

// A body whose only item is one row block: the checks of run's first walk, then the
// conversion, in one walk (towards the host the row block before the header, towards the
// network too: the two never share a byte). Nothing else in the body can overlap the block, and the header is
// turned only once the block and its values have passed, so a body is still converted whole
// or not at all, and a failure reports the fault the first walk would have found.
bool Walker::runRowBlockOnly() {
  if (view_.extent < ZUK_AM_HEADER) return bad(ZUK_AM_TOTAL, view_.extent - ZUK_AM_BASE);
  uint64_t pos;
  if (!slotPosition(view_, ZUK_AM_OFF_ROW, pos, fault_)) return false;
  RowBlock rb;
  if (!checkRowBlock(view_, pos, ZUK_AM_OFF_ROW, rb, fault_)) return false;
  if (plan_.values) {
    uint32_t found = 0;
    if (!checkRowValues(view_, rb, fault_, plan_.entries, plan_.capacity, found)) return false;
    if (plan_.found != nullptr) *plan_.found = found;
  }
  turnRowBlock(rb);
  turnHeader();
  return true;
}

// A string of a 16-bit length and its bytes; towards the host its bytes go through the
// fixed tables or, for names of a reply, through the code-page layer.
bool Walker::string16(uint64_t pos, uint64_t field, bool codePage) {
  if (pos + 2 > view_.extent) return bad(field, pos);
  const uint16_t len = ld16(b_ + pos, view_.order);
  if (pos + 2 + len > view_.extent) return bad(pos, len);
  if (field < ZUK_AM_HEADER) occupy(pos, pos + 2 + len, field);
  if (!apply_) return true;
  if (plan_.toNet) {
    translate(pos + 2, len);
    store16(pos, len);
    return true;
  }
  store16(pos, len);
  if (!codePage) {
    translate(pos + 2, len);
  } else if (!zuk::sql::namesDeferred(plan_.handle) &&
             !zuk::sql::decodeNameInPlace(plan_.status, plan_.handle, b_ + pos)) {
    nameFailed_ = true;
    return false;
  }
  return true;
}

bool Walker::text(uint64_t pos, bool longForm) {
  const uint32_t width = longForm ? 4 : 2;
  if (pos + width > view_.extent) return bad(ZUK_AM_OFF_TEXT, pos - ZUK_AM_BASE);
  const uint32_t len = longForm ? ld32(b_ + pos, view_.order) : ld16(b_ + pos, view_.order);
  if (pos + width + len > view_.extent) return bad(pos, len);
  occupy(pos, pos + width + len, ZUK_AM_OFF_TEXT);
  if (!apply_) return true;
  if (plan_.toNet) {
    if (plan_.textBytes) translate(pos + width, len);
    longForm ? store32(pos, len) : store16(pos, static_cast<uint16_t>(len));
  } else {
    longForm ? store32(pos, len) : store16(pos, static_cast<uint16_t>(len));
    if (plan_.textBytes) translate(pos + width, len);
  }
  return true;
}

void Walker::turnRowBlock(const RowBlock& rb) {
  const uint64_t entries = rb.pos + ZUK_RB_ENTRIES;
  auto header = [&] {
    turn32(rb.pos + ZUK_RB_SIZE);
    turn32(rb.pos + ZUK_RB_DATA);
    turn16(rb.pos + ZUK_RB_SQLN);
    turn16(rb.pos + ZUK_RB_SQLD);
  };
  if (!plan_.toNet) header();
  for (uint64_t w = 0; w < 3ull * rb.n; ++w) turn16(entries + 2 * w);
  if (plan_.toNet) header();
}

// count blocks one after another, each found from the size of the one before.
bool Walker::rowBlocks(uint64_t pos, uint64_t count, uint64_t field) {
  const uint64_t first = pos, slot = field;
  for (uint64_t k = 0; k < count; ++k) {
    RowBlock rb;
    if (!checkRowBlock(view_, pos, field, rb, fault_)) return false;
    if (plan_.values && !apply_ && !checkRowValues(view_, rb, fault_)) return false;
    if (apply_) turnRowBlock(rb);
    field = pos + ZUK_RB_SIZE;
    pos += rb.size;
  }
  occupy(first, pos, slot);
  return true;
}

bool Walker::descBlock(uint64_t pos, uint64_t field) {
  for (uint64_t& seen : descSeen_) {
    if (seen == pos) return true;  // the same block in both slots: converted once
    if (seen == 0) {
      seen = pos;
      break;
    }
  }
  if (pos + ZUK_DB_ENTRIES > view_.extent) return bad(field, pos - ZUK_AM_BASE);
  uint8_t* mark = b_ + pos + ZUK_DB_MARK;
  if (plan_.toNet && mark[0] != 0 && mark[1] != 0) {  // already in network form
    occupy(pos, pos + ZUK_DB_ENTRIES, field);
    return true;
  }
  DescBlock db;
  if (!checkDescBlock(view_, pos, field, db, fault_)) return false;
  occupy(pos, pos + db.size, field);
  if (!apply_) return true;
  const uint32_t count = db.entries ? db.n : 0;
  const bool codePage = plan_.names == NameCodec::CodePage;
  auto header = [&] {
    turn32(pos + ZUK_DB_SIZE);
    turn32(pos + ZUK_DB_STRINGS);
    turn16(pos + ZUK_DB_SQLN);
    turn16(pos + ZUK_DB_SQLD);
  };
  auto turnEntry = [&](uint64_t e) {
    turn16(e);
    turn16(e + 2);
    for (uint32_t w = 4; w < ZUK_DB_ENTRY; w += 4) turn32(e + w);
  };
  if (!plan_.toNet) {
    mark[0] = mark[1] = 0;
    header();
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t e = pos + ZUK_DB_ENTRIES + ZUK_DB_ENTRY * uint64_t{i};
    if (!plan_.toNet) turnEntry(e);
    // Host-order offsets now in either direction: before the entry's turn towards the
    // network, after it towards the host.
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t off = loadHost<uint32_t>(b_ + e + 8 + 4 * k);
      if (off != 0 && !string16(pos + off, e + 8 + 4 * k, codePage && !plan_.toNet)) return false;
    }
    if (plan_.toNet) turnEntry(e);
  }
  if (plan_.toNet) {
    header();
    mark[0] = mark[1] = 1;
  }
  return true;
}

// A body whose only item is a single row block (every row message of a fetch reply, in
// either direction): its other five slots are empty, whatever their byte order.
bool onlyRowBlock(const uint8_t* body, uint64_t extent, const Plan& plan) {
  if (plan.rowSlotIsDesc || plan.rowBlocks != 1 || extent < ZUK_AM_HEADER) return false;
  static constexpr uint32_t kOthers[5] = {ZUK_AM_OFF_A, ZUK_AM_OFF_B, ZUK_AM_OFF_TEXT, ZUK_AM_OFF_DESC,
                                          ZUK_AM_OFF_ARGS};
  for (uint32_t field : kOthers)
    if (loadHost<uint32_t>(body + field) != 0) return false;
  return loadHost<uint32_t>(body + ZUK_AM_OFF_ROW) != 0;
}

// Checks the body held at source, then copies it to destination (when they differ) and
// converts the copy. On a failed check nothing is written anywhere.
bool convert(uint8_t* destination, const uint8_t* source, uint64_t extent, const Plan& plan,
             Fault& fault, bool& nameFailed) {
  if (destination == source && onlyRowBlock(source, extent, plan)) {
    Walker single(destination, extent, plan, true);
    nameFailed = false;
    if (single.runRowBlockOnly()) return true;
    fault = single.fault();
    return false;
  }
  Walker check(const_cast<uint8_t*>(source), extent, plan, false);
  if (!check.run()) {
    fault = check.fault();
    nameFailed = false;
    return false;
  }
  if (destination != source) std::memmove(destination, source, extent);
  Walker work(destination, extent, plan, true);
  if (work.run()) return true;
  fault = work.fault();
  nameFailed = work.nameFailed();
  return false;
}

void refuse(StatusBlock* status, const Fault& f) {
  auto clamp = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); };
  ZukStatusSet(status, ZUK_RC_SEVERE, 1, ZUK_AM_BAD_BODY, clamp(f.where), clamp(f.value));
}

// A body in host form built by this process: its own total tells its extent.
int toNet(void* destination, const void* source, bool rowSlotIsDesc) {
  if (destination == nullptr || source == nullptr) return -1;
  const uint32_t total = loadHost<uint32_t>(static_cast<const uint8_t*>(source));
  if (total == 0) {
    if (destination != source) std::memmove(destination, source, 4);
    return 0;
  }
  Fault f;
  bool nameFailed;
  return convert(static_cast<uint8_t*>(destination), static_cast<const uint8_t*>(source),
                 uint64_t{total} + 4, netPlan(rowSlotIsDesc), f, nameFailed)
             ? 0
             : -1;
}

// The extent of a received network-form body: 0 for an empty body, false for a total that
// the bytes held do not cover.
bool receivedExtent(const void* body, uint64_t held, uint64_t& extent, Fault& f) {
  if (held < 4) {
    f = Fault{ZUK_AM_TOTAL, held};
    return false;
  }
  const uint32_t total = loadBE32(static_cast<const uint8_t*>(body));
  extent = total == 0 ? 0 : uint64_t{total} + 4;
  if (extent > held) {
    f = Fault{ZUK_AM_TOTAL, total};
    return false;
  }
  return true;
}

void stringToNet(void* string, uint32_t width) {
  if (string == nullptr) return;
  auto* s = static_cast<uint8_t*>(string);
  const uint32_t len = width == 2 ? loadHost<uint16_t>(s) : loadHost<uint32_t>(s);
  A1xHtoN(s + width, s + width, len);
  width == 2 ? hostToNet16(s) : hostToNet32(s);
}

void stringToLocal(void* string, uint32_t width) {
  if (string == nullptr) return;
  auto* s = static_cast<uint8_t*>(string);
  width == 2 ? netToHost16(s) : netToHost32(s);
  const uint32_t len = width == 2 ? loadHost<uint16_t>(s) : loadHost<uint32_t>(s);
  A1xNtoH(s + width, s + width, len);
}

}  // namespace

extern "C" {

ZUK_API void AmStrtoNet(void* string) {
  stringToNet(string, 2);
}
ZUK_API void AmStrtoLocal(void* string) {
  stringToLocal(string, 2);
}
ZUK_API void AmLStrtoNet(void* string) {
  stringToNet(string, 4);
}
ZUK_API void AmLStrtoLocal(void* string) {
  stringToLocal(string, 4);
}

ZUK_API int AmtoNet(void* destination, const void* source) {
  return toNet(destination, source, false);
}

ZUK_API int Am2toNet(void* destination, const void* source) {
  return toNet(destination, source, true);
}

ZUK_API int AmtoServer(StatusBlock* status, void*, void* body, uint64_t argumentBlocks) {
  Fault f{0, 0};
  if (body == nullptr) {
    refuse(status, f);
    return 0;
  }
  auto* b = static_cast<uint8_t*>(body);
  const uint32_t total = loadHost<uint32_t>(b);
  if (total == 0) return 1;
  Plan plan = netPlan(false);
  plan.textBytes = false;
  plan.argBlocks = argumentBlocks;
  bool nameFailed;
  if (convert(b, b, uint64_t{total} + 4, plan, f, nameFailed)) return 1;
  refuse(status, f);
  return 0;
}

ZUK_API int AmtoLoc(void* destination, const void* source, uint64_t rowBlocks, uint64_t held) {
  if (destination == nullptr || source == nullptr) return 0;
  uint64_t extent;
  Fault f;
  if (!receivedExtent(source, held, extent, f) || extent == 0) return 0;
  const Plan plan{false,   true,   false, rowBlocks, rowBlocks, false, NameCodec::Tables,
                  nullptr, nullptr};
  bool nameFailed;
  return convert(static_cast<uint8_t*>(destination), static_cast<const uint8_t*>(source), extent,
                 plan, f, nameFailed)
             ? 1
             : 0;
}

ZUK_API int AmtoLocal(StatusBlock* status, void* handle, void* body, uint64_t held) {
  return AmtoLocalRow(status, handle, body, held, nullptr, 0, nullptr);
}

ZUK_API int AmtoLocalRow(StatusBlock* status, void* handle, void* body, uint64_t held, AmRowEntry* entries,
                         uint32_t capacity, uint32_t* found) {
  if (found != nullptr) *found = 0;
  Fault f{0, 0};
  if (body == nullptr) {
    refuse(status, f);
    return 0;
  }
  uint64_t extent;
  if (!receivedExtent(body, held, extent, f)) {
    refuse(status, f);
    return 0;
  }
  if (extent == 0) return 0;
  auto* b = static_cast<uint8_t*>(body);
  const bool describe = b[ZUK_AM_KIND] == ZUK_AM_KIND_DESCRIBE;
  const Plan plan{false, true, describe, 1, 1, true, NameCodec::CodePage, status, handle, entries, capacity, found};
  bool nameFailed;
  if (convert(b, b, extent, plan, f, nameFailed)) return 1;
  if (!nameFailed) refuse(status, f);
  return 0;
}

}  // extern "C"
