// The reader of the payload layout: it computes the offsets of a received message's fields
// and of an array's elements, checking every width, count and length against the bytes there
// before anything is read, and copies on request.
#include <climits>
#include <cstring>

#include "cdc/payload/dp_internal.h"

namespace {

using namespace zuk::cdc;
using namespace zuk::cdc::dp;

// The entry of the first field with that id, or -1.
int32_t Entry(const DPMessageRecord* r, uint32_t fieldId) {
  // Only entries up to fieldsSet count, and a repeated id yields its first entry.
  for (uint32_t i = 0; i < r->fieldsSet; ++i)
    if (r->fieldIds[i] == fieldId) return static_cast<int32_t>(i);
  return -1;
}

// Reads one section header at offset at (width 1 to 4, count 1 to 64); false when it is not
// there or out of range, or when its entries pass the end.
bool Section(const uint8_t* m, int64_t length, int64_t at, uint32_t* width, uint32_t* count) {
  if (at + 4 > length) return false;
  *width = m[at];
  *count = static_cast<uint32_t>(GetBE(m + at + 1, 3));
  if (*width < 1 || *width > 4 || *count < 1 || *count > DP_MAX_FIELDS) return false;
  // A section is a 4-byte header followed by count entries of width bytes: three entries of width
  // 2 need 10 bytes from its start.
  return at + 4 + static_cast<int64_t>(*count) * *width <= length;
}

// Too much data is cut, not refused: the buffer gets the leading part, the length tells what was
// copied rather than what was needed, and the return code reports the cut.
int CopyOut(const uint8_t* data, int32_t n, void* buffer, int32_t size, int32_t* length) {
  const int32_t take = n < size ? n : size;
  if (take > 0) std::memcpy(buffer, data, static_cast<size_t>(take));
  if (length != nullptr) *length = take;
  return n > size ? DP_RC_TOO_SMALL : DP_RC_OK;
}

}  // namespace

extern "C" {

// The record points into the caller's message instead of copying it, so the message must stay in
// place and unchanged while the record, or an array taken from it, is in use.
ZUK_API int dpGetMessage(DPContext* context, DPMessageRecord* record, uint32_t* messageId,
                         const void* message, int32_t length) {
  if (context == nullptr || record == nullptr || message == nullptr) return DP_RC_MALFORMED;
  if (length < static_cast<int32_t>(DP_PREFIX_LENGTH)) return DP_RC_MALFORMED;
  const auto* m = static_cast<const uint8_t*>(message);
  // Clearing matters beyond tidiness: fieldsSet stays 0 until the whole message has been checked,
  // so after a failed parse no field can be found in the record.
  std::memset(record, 0, sizeof *record);
  record->context = context;
  record->buffer = const_cast<uint8_t*>(m);
  record->bufferSize = length;
  record->used = length;
  record->messageId = static_cast<uint32_t>(GetBE(m + 2, 4));
  // Handed out before the definition is looked up, so the caller learns the id even when it is
  // unknown.
  if (messageId != nullptr) *messageId = record->messageId;
  record->definition = FindDefinition(context, record->messageId);
  if (record->definition < 0) return DP_RC_NO_DEFINITION;
  // The sections start at the prefix length, which cannot be shorter than the fixed prefix.
  const int64_t prefix = m[0];
  if (prefix < DP_PREFIX_LENGTH || prefix > length) return DP_RC_MALFORMED;
  if (prefix == length) return DP_RC_OK;  // no fields
  if (length < prefix + 4) return DP_RC_MALFORMED;
  uint32_t w = 0, n = 0, v = 0, n2 = 0;
  if (!Section(m, length, prefix, &w, &n)) return DP_RC_MALFORMED;
  // With two fields, id width 2 and length width 1, the ids start at prefix + 4, the length
  // section at prefix + 8 and the data at prefix + 14.
  const int64_t lengths = prefix + 4 + static_cast<int64_t>(n) * w;
  // Ids and lengths pair up by position, so both sections must have the same count.
  if (!Section(m, length, lengths, &v, &n2) || n2 != n) return DP_RC_MALFORMED;
  int64_t data = lengths + 4 + static_cast<int64_t>(n) * v;
  for (uint32_t i = 0; i < n; ++i) {
    record->fieldIds[i] = static_cast<uint32_t>(GetBE(m + prefix + 4 + i * w, w));
    // Lengths are signed: a single byte FF means -1, and a width of 1 reaches only to 127.
    const int64_t l = GetBESigned(m + lengths + 4 + i * v, v);
    record->fieldLengths[i] = static_cast<int32_t>(l);
    if (l >= 1) {
      // Comparing with the bytes left keeps the running offset within the message. Lengths below 1
      // take no data and leave the offset at 0.
      if (l > length - data) return DP_RC_MALFORMED;
      record->fieldOffsets[i] = static_cast<uint32_t>(data);
      data += l;
    }
  }
  record->fieldCount = n;
  record->fieldsSet = n;
  record->idWidth = w;
  record->lengthWidth = v;
  return DP_RC_OK;
}

// Gives the raw wire bytes in place, with no conversion, so integers are still big-endian. A
// missing field, a null record and a stored length of -1 look alike to the caller: success, a null
// pointer and length -1. An empty field differs only by its length of 0.
ZUK_API int dpGetFieldPointer(DPMessageRecord* record, uint32_t fieldId, const void** data,
                              int32_t* length) {
  if (data != nullptr) *data = nullptr;
  if (length != nullptr) *length = -1;
  if (record == nullptr) return DP_RC_OK;
  const int32_t e = Entry(record, fieldId);
  if (e < 0) return DP_RC_OK;
  const int32_t l = record->fieldLengths[e];
  if (length != nullptr) *length = l;
  if (data != nullptr && l >= 1) *data = record->buffer + record->fieldOffsets[e];
  return DP_RC_OK;
}

ZUK_API int dpGetField(DPMessageRecord* record, uint32_t fieldId, void* buffer, int32_t size,
                       int32_t* length) {
  if (length != nullptr) *length = -1;
  if (record == nullptr) return DP_RC_MALFORMED;
  const int32_t e = Entry(record, fieldId);
  if (e < 0) return DP_RC_OK;
  const int32_t l = record->fieldLengths[e];
  // Settled before the buffer is checked, so a field with no data can be read with a null buffer.
  if (l == 0 || l == -1) {
    if (length != nullptr) *length = l;
    return DP_RC_OK;
  }
  if (l < -1 || size < 0 || (buffer == nullptr && size > 0)) return DP_RC_MALFORMED;
  const uint8_t* data = record->buffer + record->fieldOffsets[e];
  switch (FieldType(fieldId)) {
    case DP_TYPE_INTEGER:
      // The value is widened or cut to fill the whole buffer, which is why the length reported is
      // the buffer's size and not the field's.
      BigEndianToHost(data, l, buffer, size);
      if (length != nullptr) *length = size;
      return DP_RC_OK;
    case DP_TYPE_TIMESTAMP:
      if (l != 10) return DP_RC_MALFORMED;
      // Ten packed bytes unfold to 26 characters, and no NUL is added.
      if (size < 26) return DP_RC_TOO_SMALL;
      UnpackTimestamp(data, static_cast<char*>(buffer));
      if (length != nullptr) *length = 26;
      return DP_RC_OK;
    case DP_TYPE_CHAR:
    case DP_TYPE_CHAR_UNTRIMMED:
      // A hook replaces the plain copy entirely: its return code and produced length go back to
      // the caller as they are.
      if (record->hook != nullptr) {
        int32_t produced = 0;
        const int rc = record->hook(record->hookArgument, data, l, buffer, size, &produced);
        if (length != nullptr) *length = produced;
        return rc;
      }
      return CopyOut(data, l, buffer, size, length);
    case DP_TYPE_BYTES:
      // Unlike characters, bytes are never cut; a short buffer receives nothing and the length
      // stays -1.
      if (l > size) return DP_RC_TOO_SMALL;
      std::memcpy(buffer, data, static_cast<size_t>(l));
      if (length != nullptr) *length = l;
      return DP_RC_OK;
    // Array fields end up here as well as ids without a type; arrays are read through dpGetArray.
    default:
      return DP_RC_MALFORMED;
  }
}

// The array refers to the record and to its message buffer, so both must outlive it. It is usable
// only after a successful return, because its header members are filled in before the element
// lengths have been checked.
ZUK_API int dpGetArray(DPMessageRecord* record, uint32_t fieldId, DPArrayRecord* array,
                       uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (record == nullptr || array == nullptr) return DP_RC_MALFORMED;
  const int32_t e = Entry(record, fieldId);
  // A missing, empty or -1 field is a success with a count of 0, and the array is left untouched.
  if (e < 0 || record->fieldLengths[e] <= 0) return DP_RC_OK;
  const int32_t type = FieldType(fieldId);
  if (!IsArrayType(type)) return DP_RC_MALFORMED;
  const int64_t l = record->fieldLengths[e];
  const uint8_t* data = record->buffer + record->fieldOffsets[e];
  if (l < 4) return DP_RC_MALFORMED;
  const uint32_t w = data[0];
  const uint32_t c = static_cast<uint32_t>(GetBE(data + 1, 3));
  if (w < 1 || w > 8 || c < 1 || c > DP_MAX_ELEMENTS) return DP_RC_MALFORMED;
  // Header plus one entry per element: three entries of width 2 make 10, which is where the data
  // of a variable array begins.
  const int64_t table = 4 + static_cast<int64_t>(c) * w;
  if (table > l) return DP_RC_MALFORMED;
  array->buffer = const_cast<uint8_t*>(data);
  array->size = static_cast<int32_t>(l);
  array->used = static_cast<int32_t>(l);
  array->owner = record;
  array->message = record;
  array->fieldId = fieldId;
  array->type = static_cast<uint16_t>(type);
  array->width = static_cast<uint16_t>(w);
  array->count = c;
  array->elementsSet = c;
  array->lastElement = -1;
  array->lastDataElement = -1;
  int64_t at = table;
  for (uint32_t i = 0; i < c; ++i) {
    // In a fixed array the table entries are the elements themselves, so element 2 of width 4 lies
    // at 4 + 2 * 4 = 12.
    if (type == DP_TYPE_FIXED_ARRAY) {
      array->lengths[i] = static_cast<int32_t>(w);
      array->offsets[i] = 4 + i * w;
      continue;
    }
    const int64_t n = GetBESigned(data + 4 + static_cast<size_t>(i) * w, w);
    // Entries may be 8 bytes wide, so the value is checked before it is narrowed to 32 bits.
    if (n > INT32_MAX || n < INT32_MIN) return DP_RC_MALFORMED;
    array->lengths[i] = static_cast<int32_t>(n);
    array->offsets[i] = 0;
    if (n >= 1) {
      if (n > l - at) return DP_RC_MALFORMED;
      array->offsets[i] = static_cast<uint32_t>(at);
      at += n;
    }
  }
  if (count != nullptr) *count = c;
  return DP_RC_OK;
}

ZUK_API int dpGetArrayElement(DPArrayRecord* array, uint32_t index, void* buffer, int32_t size,
                              int32_t* length, int mode) {
  if (array == nullptr || array->buffer == nullptr) return DP_RC_MALFORMED;
  if (index >= array->count) return DP_RC_INDEX;
  if (size < 0 || (buffer == nullptr && size > 0)) return DP_RC_MALFORMED;
  const uint8_t* data = array->buffer + array->offsets[index];
  // Fixed elements are treated as integers: they are sign-extended or cut to the buffer's size,
  // and the mode has no effect.
  if (array->type == DP_TYPE_FIXED_ARRAY) {
    BigEndianToHost(data, array->width, buffer, size);
    if (length != nullptr) *length = size;
    return DP_RC_OK;
  }
  const int32_t l = array->lengths[index];
  // Applies to the stored length even when a hook would convert the data. Lengths 0 and -1 always
  // pass, since size is not negative here.
  if (l > size) return DP_RC_TOO_SMALL;
  if (l == 0 || l == -1) {
    if (length != nullptr) *length = l;
    return DP_RC_OK;
  }
  if (l < -1) return DP_RC_MALFORMED;
  DPMessageRecord* m = array->message;
  // Without one of the two converting modes, or without a hook on the message, the bytes are
  // copied unchanged.
  if ((mode == DP_MODE_CONVERT || mode == DP_MODE_CONVERT4) && m != nullptr &&
      m->hook != nullptr) {
    int32_t produced = 0;
    const int rc = m->hook(m->hookArgument, data, l, buffer, size, &produced);
    if (length != nullptr) *length = produced;
    return rc;
  }
  std::memcpy(buffer, data, static_cast<size_t>(l));
  if (length != nullptr) *length = l;
  return DP_RC_OK;
}

}  // extern "C"
