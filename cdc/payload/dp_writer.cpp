// The writer of the payload layout: a message is built in place in the caller's buffer, its
// entries reserved at the start from the definition's field count, fields and arrays appended
// in call order, the id and length sections written at the end.
#include <cstring>

#include "cdc/payload/dp_internal.h"

namespace {

using namespace zuk::cdc;
using namespace zuk::cdc::dp;

int32_t Room(const DPMessageRecord* r) { return r->bufferSize - r->used; }

// The caller must already have written the value at buffer + used, since the offset is taken
// before used moves past it. A null (-1) or empty (0) field takes no data and gets offset 0.
// Nothing here checks fieldsSet against the record's arrays, so callers compare it with fieldCount
// first.
void Record(DPMessageRecord* r, uint32_t fieldId, int32_t length) {
  const uint32_t i = r->fieldsSet++;
  r->fieldIds[i] = fieldId;
  r->fieldLengths[i] = length;
  r->fieldOffsets[i] = length > 0 ? static_cast<uint32_t>(r->used) : 0u;
  if (length > 0) r->used += length;
}

// Element-table width for the largest element size announced.
int WidthFor(int32_t largest) {
  // The limits are those of signed integers because -1 marks a null element: 127 gives width 1,
  // 128 gives 2 and 32768 gives 4. An announced size of 0 gets the widest entry.
  if (largest == 0) return 4;
  if (largest <= 127) return 1;
  if (largest <= 32767) return 2;
  return 4;
}

// Whether a length fits a table entry of that width as a signed number.
bool FitsWidth(int64_t length, unsigned width) {
  // Width 1 takes lengths up to 127 and width 2 up to 32767. Widths of 8 and more return early, as
  // the shift would no longer fit an int64_t.
  return width >= 8 || length < (int64_t{1} << (8 * width - 1));
}

// The character conversion of an element: the hook of the message the array lives in, or a
// plain copy (the context's descriptor is empty).
int ConvertElement(DPArrayRecord* a, const void* value, int32_t length, int32_t* produced) {
  uint8_t* at = a->buffer + a->used;
  const int32_t room = a->size - a->used;
  // The hook is told the room and reports what it produced; dpSetArrayElement checks that report
  // again before it moves used.
  if (a->message != nullptr && a->message->hook != nullptr)
    return a->message->hook(a->message->hookArgument, value, length, at, room, produced);
  if (length > room) return DP_RC_TOO_SMALL;
  std::memmove(at, value, static_cast<size_t>(length));
  *produced = length;
  return DP_RC_OK;
}

}  // namespace

extern "C" {

int dpNewMessage(DPContext* context, DPMessageRecord* record, uint32_t messageId, void* buffer,
                 int32_t size) {
  if (context == nullptr || record == nullptr || buffer == nullptr || size < 0)
    return DP_RC_MALFORMED;
  // The definition and the size are checked before the record is cleared, so a refused call leaves
  // both the record and the buffer untouched.
  const int32_t def = FindDefinition(context, messageId);
  if (def < 0) return DP_RC_NO_DEFINITION;
  const uint32_t n = context->definitions[def].fieldCount;
  // The 18 bytes are the 10-byte prefix and two section heads of 4 bytes; each field adds 1 id
  // byte and a 4-byte length. With n = 3 the ids lie at 14 to 16, the second head at 17, the
  // lengths at 21 to 32, and data starts at 33.
  const int32_t need = static_cast<int32_t>(18 + 5 * n);
  if (size < need) return DP_RC_TOO_SMALL;
  // This also clears the hook, so a conversion hook has to be set after this call.
  std::memset(record, 0, sizeof *record);
  record->context = context;
  record->buffer = static_cast<uint8_t*>(buffer);
  record->bufferSize = size;
  record->used = need;
  record->messageId = messageId;
  record->definition = def;
  record->fieldCount = n;
  record->idWidth = 1;
  record->lengthWidth = 4;
  uint8_t* b = record->buffer;
  b[0] = DP_PREFIX_LENGTH;
  b[1] = 1;
  PutBE(b + 2, messageId, 4);
  PutBE(b + 6, 0, 4);
  b[10] = 1;
  PutBE(b + 11, n, 3);
  // Ids and lengths stay zero until dpEndMessage fills them in; entries of fields that were never
  // set go out as zeros.
  std::memset(b + 14, 0, n);
  b[14 + n] = 4;
  PutBE(b + 15 + n, n, 3);
  std::memset(b + 18 + n, 0, 4 * n);
  return DP_RC_OK;
}

int dpSetField(DPMessageRecord* record, uint32_t fieldId, const void* value, int32_t length) {
  if (record == nullptr || record->buffer == nullptr) return DP_RC_MALFORMED;
  // Null and empty fields use up an entry too, so this check comes before any look at the value.
  if (record->fieldsSet >= record->fieldCount) return DP_RC_ENTRIES_FULL;
  if (length < -1) return DP_RC_MALFORMED;
  const int32_t type = FieldType(fieldId);
  if (type < 0) return DP_RC_MALFORMED;
  // The value pointer is not looked at here, so null and empty fields may pass a null pointer. The
  // length is kept as given, which lets the receiver tell -1 from 0.
  if (length <= 0) {
    Record(record, fieldId, length);
    return DP_RC_OK;
  }
  if (value == nullptr) return DP_RC_MALFORMED;
  uint8_t* at = record->buffer + record->used;
  switch (type) {
    case DP_TYPE_INTEGER: {
      if (length > Room(record)) return DP_RC_TOO_SMALL;
      // The host-order value as a big-endian integer of the same length.
      const auto* v = static_cast<const uint8_t*>(value);
      // On a little-endian host a 4-byte 258, held as 02 01 00 00, is stored as 00 00 01 02.
      for (int32_t i = 0; i < length; ++i)
        at[i] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? v[length - 1 - i] : v[i];
      Record(record, fieldId, length);
      return DP_RC_OK;
    }
    case DP_TYPE_TIMESTAMP: {
      if (length != 26) return DP_RC_MALFORMED;
      // Packing goes to a local buffer first, so a refused text or a lack of room changes nothing
      // in the message. The recorded length is the packed 10, not the 26 characters given.
      uint8_t packed[10];
      if (!PackTimestamp(static_cast<const char*>(value), packed)) return DP_RC_MALFORMED;
      if (Room(record) < 10) return DP_RC_TOO_SMALL;
      std::memcpy(at, packed, 10);
      Record(record, fieldId, 10);
      return DP_RC_OK;
    }
    case DP_TYPE_CHAR:
    case DP_TYPE_CHAR_UNTRIMMED: {
      const char* text = static_cast<const char*>(value);
      // Text of blanks only shrinks to length 0 and, without a hook, is recorded as empty rather
      // than null.
      if (type == DP_TYPE_CHAR)
        while (length > 0 && text[length - 1] == ' ') --length;
      int32_t stored = length;
      if (record->hook != nullptr) {
        const int rc =
            record->hook(record->hookArgument, text, length, at, Room(record), &stored);
        if (rc != DP_RC_OK) return rc;
        // The hook's count is not taken on trust: Record adds it to used, which must stay within
        // bufferSize for Room to remain correct.
        if (stored < 0 || stored > Room(record)) return DP_RC_TOO_SMALL;
      } else {
        if (length > Room(record)) return DP_RC_TOO_SMALL;
        std::memmove(at, text, static_cast<size_t>(length));
      }
      Record(record, fieldId, stored);
      return DP_RC_OK;
    }
    case DP_TYPE_BYTES:
      if (length > Room(record)) return DP_RC_TOO_SMALL;
      std::memmove(at, value, static_cast<size_t>(length));
      Record(record, fieldId, length);
      return DP_RC_OK;
    default:
      return DP_RC_MALFORMED;  // arrays are added with dpAddArrayField
  }
}

// The array starts with a width byte, a 3-byte count and one table entry per element; variable
// data follows the table. The buffer stays the caller's and must outlive the descriptor.
ZUK_API int dpNewExternalArray(DPArrayRecord* array, uint32_t fieldId, uint32_t count,
                               int32_t largest, void* buffer, int32_t size, DPContext* context) {
  if (array == nullptr) return DP_RC_MALFORMED;
  if (count > DP_MAX_ELEMENTS) return DP_RC_TOO_MANY;
  const int32_t type = FieldType(fieldId);
  if (!IsArrayType(type) || largest < 0 || size < 0 || (buffer == nullptr && count > 0))
    return DP_RC_MALFORMED;
  array->buffer = static_cast<uint8_t*>(buffer);
  array->size = size;
  array->used = 0;
  array->owner = context;
  array->message = nullptr;
  array->fieldId = fieldId;
  array->type = static_cast<uint16_t>(type);
  array->width = 0;
  array->count = count;
  array->elementsSet = 0;
  array->lastElement = -1;
  array->lastDataElement = -1;
  // An empty array gets no table at all: the buffer is not touched, and dpAddArrayField records
  // the field as empty.
  if (count == 0) return DP_RC_OK;
  for (uint32_t i = 0; i < count; ++i) {
    array->lengths[i] = -1;
    array->offsets[i] = 0;
  }
  const uint32_t fixed = kFieldTypes[fieldId].elementSize;
  int width = WidthFor(largest);
  // The announced size does not matter here, as the field's own element size sets the width. In a
  // fixed array the table entries hold the values themselves.
  if (type == DP_TYPE_FIXED_ARRAY || (type == DP_TYPE_VAR_ARRAY7 && fixed != 0))
    width = static_cast<int>(fixed);
  // The sum is formed in 64 bits so that a large count cannot wrap before it is compared with
  // size. 100 elements of at most 200 bytes need width 2, hence 204 bytes before any data.
  const int64_t used = 4 + static_cast<int64_t>(count) * width;
  if (used > size) return DP_RC_TOO_SMALL;
  array->width = static_cast<uint16_t>(width);
  array->used = static_cast<int32_t>(used);
  uint8_t* b = array->buffer;
  b[0] = static_cast<uint8_t>(width);
  PutBE(b + 1, count, 3);
  // All bits set reads as -1 in any width, so elements that are never set count as null.
  std::memset(b + 4, 0xFF, static_cast<size_t>(count) * width);
  return DP_RC_OK;
}

// The array is built in place at the end of the message's data, but the message's used does not
// move until dpAddArrayField. A field set in between would overwrite the array.
int dpNewArrayField(DPArrayRecord* array, uint32_t fieldId, uint32_t count, int32_t largest,
                    DPMessageRecord* record) {
  if (array == nullptr || record == nullptr || record->buffer == nullptr)
    return DP_RC_MALFORMED;
  const int rc = dpNewExternalArray(array, fieldId, count, largest,
                                    record->buffer + record->used, Room(record),
                                    record->context);
  // This has to follow the call, which sets message to null; the link is what lets elements find
  // the message's hook.
  array->message = record;
  return rc;
}

int dpNewNestedArray(DPArrayRecord* outer, DPArrayRecord* inner, uint32_t fieldId,
                     uint32_t count, int32_t largest, int32_t* room, DPContext* context) {
  if (outer == nullptr || inner == nullptr || outer->buffer == nullptr) return DP_RC_MALFORMED;
  // A fixed array has no data area behind its table, so it cannot hold another array.
  if (outer->type == DP_TYPE_FIXED_ARRAY) return DP_RC_MALFORMED;
  const int32_t free = outer->size - outer->used;
  if (room != nullptr) *room = free;
  // The inner array grows in the outer one's free space without moving the outer used. Until it is
  // set as an element of the outer array, no other data may be added there.
  const int rc =
      dpNewExternalArray(inner, fieldId, count, largest, outer->buffer + outer->used, free, context);
  inner->message = outer->message;
  return rc;
}

ZUK_API int dpSetArrayElement(DPArrayRecord* array, uint32_t index, const void* value,
                              int32_t length, int mode) {
  if (array == nullptr || array->buffer == nullptr) return DP_RC_MALFORMED;
  // elementsSet counts successful calls, not distinct indexes, so setting one element twice uses
  // up two of the count calls.
  if (index >= array->count || array->elementsSet >= array->count) return DP_RC_INDEX;
  uint8_t* entry = array->buffer + 4 + static_cast<size_t>(index) * array->width;
  if (array->type == DP_TYPE_FIXED_ARRAY) {
    // A fixed element has no length entry that could say null or empty, so it needs a real value.
    if (length < 1 || value == nullptr) return DP_RC_MALFORMED;
    PutBE(entry, static_cast<uint64_t>(HostInteger(value, length)), array->width);
    array->lengths[index] = array->width;
    array->offsets[index] = static_cast<uint32_t>(entry - array->buffer);
  } else {
    if (length < -1) return DP_RC_MALFORMED;
    if (length <= 0) {
      // The sign extension writes -1 as FF bytes in any width, the same null mark that the table
      // was filled with.
      PutBE(entry, static_cast<uint64_t>(static_cast<int64_t>(length)), array->width);
      array->lengths[index] = length;
      array->offsets[index] = 0;
    } else {
      if (value == nullptr) return DP_RC_MALFORMED;
      // The reader places element data in index order: data may only follow data of lower
      // indexes.
      if (static_cast<int32_t>(index) <= array->lastDataElement) return DP_RC_INDEX;
      uint8_t* at = array->buffer + array->used;
      int32_t stored = length;
      if (mode == DP_MODE_CONVERT || mode == DP_MODE_CONVERT4) {
        const int rc = ConvertElement(array, value, length, &stored);
        if (rc != DP_RC_OK) return rc;
        if (stored < 0 || stored > array->size - array->used) return DP_RC_TOO_SMALL;
      } else {
        if (length > array->size - array->used) return DP_RC_TOO_SMALL;
        // A nested array built in place is already at this address, so modes other than
        // DP_MODE_COPY skip the move.
        if (mode == DP_MODE_COPY || value != at)
          std::memmove(at, value, static_cast<size_t>(length));
      }
      // This can only be checked once the stored length is known, after any conversion. used has
      // not moved yet, so a refused element leaves the table and the lengths as they were. In
      // width 1, a length of 128 would read back as -128.
      if (!FitsWidth(stored, array->width)) return DP_RC_MALFORMED;
      PutBE(entry, static_cast<uint64_t>(stored), array->width);
      array->lengths[index] = stored;
      array->offsets[index] = stored > 0 ? static_cast<uint32_t>(array->used) : 0u;
      array->used += stored;
      if (stored > 0) array->lastDataElement = static_cast<int32_t>(index);
    }
  }
  ++array->elementsSet;
  array->lastElement = static_cast<int32_t>(index);
  return DP_RC_OK;
}

int dpSetVarArrayElement(DPArrayRecord* array, const DPVarElement* element, uint32_t index,
                         int32_t* length) {
  if (array == nullptr || element == nullptr) return DP_RC_MALFORMED;
  if (array->type != DP_TYPE_VAR_ARRAY7) return DP_RC_MALFORMED;
  const int rc = dpSetArrayElement(array, index, element->data, element->length, DP_MODE_COPY);
  // The caller gets the length as stored, which is -1 for a null element.
  if (rc == DP_RC_OK && length != nullptr) *length = array->lengths[index];
  return rc;
}

int dpAddArrayField(DPMessageRecord* record, uint32_t fieldId, DPArrayRecord* array) {
  if (record == nullptr || array == nullptr || record->buffer == nullptr) return DP_RC_MALFORMED;
  if (record->fieldsSet >= record->fieldCount) return DP_RC_ENTRIES_FULL;
  // If no element was set, the field is empty whatever count was announced; a table built in place
  // is left behind and the next field overwrites it.
  if (array->elementsSet == 0) {
    Record(record, fieldId, 0);
    return DP_RC_OK;
  }
  uint8_t* at = record->buffer + record->used;
  // An array from dpNewArrayField is normally already in place and was bounded by the same room,
  // so only an array built elsewhere needs the check and the move.
  if (array->buffer != at) {
    if (array->used > Room(record)) return DP_RC_TOO_SMALL;
    std::memmove(at, array->buffer, static_cast<size_t>(array->used));
  }
  Record(record, fieldId, array->used);
  return DP_RC_OK;
}

int dpEndMessage(DPMessageRecord* record, int32_t* total) {
  if (record == nullptr || record->buffer == nullptr || total == nullptr) return DP_RC_MALFORMED;
  // Without fields the message is its prefix alone, and the reserved sections are not counted.
  if (record->fieldsSet == 0) {
    *total = DP_PREFIX_LENGTH;
    return DP_RC_OK;
  }
  const uint32_t n = record->fieldCount;
  uint8_t* b = record->buffer;
  // Entries follow call order, and n stays the definition's count even when fewer fields were set,
  // because the data begins behind all n entries. A null's -1 goes out as FF FF FF FF.
  for (uint32_t i = 0; i < record->fieldsSet; ++i) {
    b[14 + i] = static_cast<uint8_t>(record->fieldIds[i]);
    PutBE(b + 18 + n + 4 * i, static_cast<uint32_t>(record->fieldLengths[i]), 4);
  }
  *total = record->used;
  return DP_RC_OK;
}

}  // extern "C"
