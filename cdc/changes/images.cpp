// Row images as column array elements: each column's value located (fragments applied),
// tested for absence and null, compared between the images of an update, and set up by its
// SQL type (floats and zoned decimals converted, unsigned numbers beyond the signed range
// replaced or repaired, varying lengths cut). No read passes the end of an image.
#include "cdc/changes/images.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cdc/changes/change_records.h"
#include "cdc/changes/column_values.h"
#include "cdc/changes/invalid_data.h"
#include "cdc/changes/repair_exit.h"
#include "cdc/link/cdc_internal.h"
#include "zuk_tsk.h"

namespace zuk::cdc::changes {

namespace {

uint32_t SubscriptionId(const SubscriptionContext* context) {
  return context != nullptr && context->subscription != nullptr
             ? context->subscription->subscriptionId
             : 0;
}

// Without a task there are no settings, and CheckSign then leaves numbers as they are.
const CaptureParameters* Settings(TSK* task) {
  return task != nullptr ? ZukCaptureParameters(task->serviceDef) : nullptr;
}

// The result is 0 in every case, so a caller can report the column and fail in one return
// statement.
uint16_t BadColumn(StatusBlock* status, TSK* task, const TableDescriptor* table,
                   const CatalogColumn* column, const SubscriptionContext* context) {
  ZukStatusSet(status, 8, kEventFlags, kSpcBadColumn, 0, 0);
  if (Gate(task, 8))
    VHSysEvent(status, task, "fnSetupColumn", kChangesMember, __LINE__, ObjectTag(context), nullptr,
               "Subscription ID: %i\nTable: %.8s.%18.18s\nColumn: %.32s; Type: %i\n",
               static_cast<int>(SubscriptionId(context)), table->owner, table->name,
               column->name, static_cast<int>(column->sqlType));
  return 0;
}

// Zoned or character decimal of fieldLength bytes to packed decimal of the precision: false
// (nothing written) when the precision or the field length is outside 0 to 31, which the
// digit buffers hold.
bool fnZonedDec2Dec(int32_t precision, const uint8_t* field, int32_t fieldLength, uint8_t* out,
                   int32_t* packedLength) {
  if (precision < 0 || precision > kMaxZoned || fieldLength < 0 || fieldLength > kMaxZoned)
    return false;
  // Packed decimal holds an odd number of digits beside its sign, so an even precision gets one
  // more: precision 4 gives 5 digits in 3 bytes.
  const int32_t count = precision + ((precision % 2 == 0) ? 1 : 0);
  char digits[kMaxZoned + 1];
  int32_t n = 0;
  // The first sign met decides, whether it is a sign character or a zone of C or D; later ones are
  // ignored.
  int sign = 0;  // 0 none yet, 1 plus, -1 minus
  for (int32_t i = 0; i < fieldLength; ++i) {
    const uint8_t b = field[i];
    if (b == '+' || b == '-') {
      if (sign == 0) sign = b == '+' ? 1 : -1;
      continue;
    }
    if (b == '.') continue;
    // The low half of each byte is the digit. For F1 F2 D3 with precision 5 the digits are 123 and
    // the zone D makes the sign minus; padded to 00123 they are packed as 00 12 3D.
    if (n < kMaxZoned + 1) digits[n++] = "0123456789ABCDEF"[b & 0xF];
    if (sign == 0 && (b >> 4) == 0xC) sign = 1;
    if (sign == 0 && (b >> 4) == 0xD) sign = -1;
  }
  // Left-padded with "0" to the count; beyond it only the first count digits are used.
  char used[kMaxZoned + 1];
  const int32_t pad = std::max(0, count - n);
  for (int32_t i = 0; i < count; ++i) used[i] = i < pad ? '0' : digits[i - pad];
  const int32_t length = (count + 1) / 2;
  std::memset(out, 0, static_cast<size_t>(length));
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t d = static_cast<uint8_t>(used[i] & 0xF);
    if (i % 2 == 0) out[i / 2] = static_cast<uint8_t>(d << 4);
    else out[i / 2] |= d;
  }
  // The digit count is odd, so the last digit sits in the high half of the last byte and the low
  // half is free for the sign. A field without any sign becomes plus.
  out[length - 1] = static_cast<uint8_t>((out[length - 1] & 0xF0) | (sign < 0 ? 0xD : 0xC));
  *packedLength = length;
  return true;
}

// DECIMAL columns stored as binary are not carried.
uint16_t fnBinary2Dec(StatusBlock* status, TSK* task, const SubscriptionContext* context) {
  ZukStatusSet(status, 12, kEventFlags, kSpcBinaryDecimal, 0, 0);
  if (Gate(task, 12))
    VHSysEvent(status, task, "fnBinary2Dec", kChangesMember, __LINE__, ObjectTag(context),
               nullptr, "%s", "DECIMAL columns stored as binary are not carried");
  return 0;
}

uint16_t BadKind(StatusBlock* status, TSK* task, uint32_t kind) {
  ZukStatusSet(status, 12, kEventFlags, kSpcBadMessage, kind, 0);
  CDC_REPORT(status, task, "%s", "The images' kind does not fit the message");
  return 0;
}

// The sign check of an unsigned binary number copied into the conversion buffer.
uint16_t CheckSign(StatusBlock* status, TSK* task, const TableDescriptor* table,
                   const CatalogColumn* c, const uint8_t* image, const uint8_t* value,
                   const uint8_t* imageEnd, SubscriptionContext* context,
                   const ChangeImages* images, uint16_t side, uint8_t* buffer) {
  // The check applies when invalid data handling is switched on and the column is unsigned;
  // otherwise the copied value stays as it is and the result is 1.
  const CaptureParameters* settings = Settings(task);
  if (settings == nullptr || settings->invalidDataMode == 0 || c->isSigned != 0) return 1;
  // The top bit of the first byte marks a big-endian number too large for the signed type: 32768
  // in two bytes is 80 00, which would be read as -32768.
  if ((value[0] & 0x80) == 0) return 1;
  // Recorded before anything is replaced, so that the log shows the value as it was captured.
  fnSaveInvData(task, settings, table, c, image, value, imageEnd);
  uint8_t proposal[8];
  const int64_t replacement = c->fieldLength == 2 ? -9999 : -999999999;
  const int32_t n = c->valueLength;
  // Writes the replacement big-endian in the value's length: -9999 in two bytes is D8 F1. The
  // length cannot exceed the 8 bytes of proposal, because SetupLocated has refused longer fields.
  for (int32_t i = 0; i < n; ++i)
    proposal[i] = static_cast<uint8_t>(static_cast<uint64_t>(replacement) >> (8 * (n - 1 - i)));
  ChangeWorkArea* work = context != nullptr ? context->workArea : nullptr;
  if (work == nullptr || work->repairExit == nullptr) {
    std::memcpy(buffer, proposal, static_cast<size_t>(n));
    return 1;
  }
  // The exit's answer picks the value: 8 or more fails the column, 4 with reason code 1 keeps the
  // value found, 4 with another reason takes the exit's replacement, and other codes below 8 take
  // the proposal.
  const int32_t rc = fnCallColumnRepairExit(status, __LINE__, task, work, table, c, value,
                                            imageEnd, images, proposal, side);
  if (rc >= 8) {
    // A status that the exit has set itself is kept; the general one is used when it left none.
    if (status->usGenRC == 0) ZukStatusSet(status, 8, kEventFlags, kSpcBadColumn, 0, 0);
    return 0;
  }
  if (rc == 4 && work->repairExit->reasonCode == 1) return 1;  // the value as found stays
  if (rc == 4) std::memcpy(buffer, work->repairExit->replacement, static_cast<size_t>(n));
  else std::memcpy(buffer, proposal, static_cast<size_t>(n));
  // A replaced value counts as success, so a status left by the exit must not reach the caller.
  ZukStatusSet(status, 0, ZUK_FLAGS_CLEARED, 0, 0, 0);
  return 1;
}

// The set-up of a column whose value was located already: v is its place in the image (null
// when the image does not hold it) and span how far it reaches there (negative: it ends past
// the image).
uint16_t SetupLocated(StatusBlock* status, TSK* task, const TableDescriptor* table,
                      const CatalogColumn* c, const uint8_t* image, uint32_t imageLength,
                      const uint8_t* v, int32_t span, const uint8_t** data, int32_t* length,
                      int32_t* mode, SubscriptionContext* context, const ChangeImages* images,
                      uint16_t side) {
  // The defaults set here describe an absent column: length -1 with data at the image's start.
  // Each case below overwrites them once it has a value, so a result of 1 alone does not mean that
  // a value was found.
  const uint8_t* end = image + imageLength;
  *data = image;
  *length = -1;
  *mode = 0;
  const int32_t t = EvenType(c);
  // Types and lengths that cannot be set up fail whatever the image holds.
  const bool knownType = IsVarying(t) || t == kChar || t == kBinary || t == kGraphic ||
                         t == kFloat || t == kDecimal || t == kInteger || t == kSmallint;
  if (!knownType || (t == kFloat && c->valueLength != 4 && c->valueLength != 8))
    return BadColumn(status, task, table, c, context);
  // The whole field is copied into the conversion buffer and the replacement in CheckSign has 8
  // bytes, hence the limit of 8; a value longer than its field would send bytes that were not
  // copied.
  if ((t == kInteger || t == kSmallint) &&
      (c->fieldLength > 8 || c->fieldLength < c->valueLength || c->valueLength < 0))
    return BadColumn(status, task, table, c, context);
  if (t == kDecimal && c->storedType == 'C' &&
      (c->precision < 0 || c->precision > kMaxZoned || c->fieldLength < 0 || c->fieldLength > kMaxZoned))
    return BadColumn(status, task, table, c, context);
  if (t == kDecimal && IsBinaryStored(c->storedType)) return fnBinary2Dec(status, task, context);
  if (v == nullptr || span < 0) return 1;  // not in the image, or ending past it: absent
  if (IsVarying(t)) {
    // Here the value has no length prefix: it runs from its place to the end of the image. With a
    // 500-byte image, the value at 120 and a field length of 300, the 380 bytes left are recorded
    // as invalid data and cut to 300. Any record format other than 4 fails the column.
    if (IsVaryingText(t) && c->recordImage == 1) {
      const SubscriptionStatistics* s = context != nullptr ? context->statistics : nullptr;
      if (s == nullptr || s->recordFormat != 4) return 0;
      int32_t n = static_cast<int32_t>(std::min<int64_t>(imageLength, end - v));
      if (n > c->fieldLength) {
        fnSaveInvData(task, Settings(task), table, c, image, v, end);
        n = std::max<int32_t>(0, c->fieldLength);
      }
      *data = v;
      *length = n;
      return 1;
    }
    // The element is the text alone, so data skips the two-byte length prefix. An overlong value
    // is recorded as invalid data but does not fail the row.
    bool tooLong = false;
    const int32_t n = VaryingLength(c, v, &tooLong);
    if (tooLong) fnSaveInvData(task, Settings(task), table, c, image, v, end);
    *data = v + 2;
    *length = n;
    return 1;
  }
  switch (t) {
    case kChar:
    case kBinary:
      *data = v;
      *length = c->valueLength;
      return 1;
    case kGraphic:
      *data = v;
      *length = 2 * c->valueLength;
      // Graphic lengths count double-byte characters, so a value length of 10 gives 20 bytes.
      return 1;
    // The IEEE form exists only in the conversion buffer, so data points there and not into the
    // image; its length stays the same as that of the hexadecimal float.
    case kFloat: {
      uint8_t* buffer = ConversionBuffer();
      if (c->valueLength == 4) HexFloatToIeee4(v, buffer);
      else HexFloatToIeee8(v, buffer);
      *data = buffer;
      *length = c->valueLength;
      *mode = DP_MODE_COPY;
      return 1;
    }
    case kDecimal:
      if (c->storedType == 'C') {
        uint8_t* buffer = ConversionBuffer();
        std::memset(buffer, 0, kConversionBufferSize);
        int32_t packed = 0;
        // The result needs no test, because the same limits on precision and field length were
        // checked at the top.
        fnZonedDec2Dec(c->precision, v, c->fieldLength, buffer, &packed);
        *data = buffer;
        *length = packed;
        return 1;
      }
      *data = v;
      *length = c->valueLength;
      return 1;
    default: {  // INTEGER and SMALLINT
      uint8_t* buffer = ConversionBuffer();
      // Works on a copy, so that CheckSign can put a replacement in it while the image stays as
      // captured for the comparison and the log.
      std::memcpy(buffer, v, static_cast<size_t>(c->fieldLength));
      if (!CheckSign(status, task, table, c, image, v, end, context, images, side, buffer))
        return 0;
      *data = buffer;
      *length = c->valueLength;
      *mode = DP_MODE_COPY;
      return 1;
    }
  }
}

}  // namespace

// Locates and sets up one column on its own. It tests neither the null value nor the end of a
// varying fragment; fnFormatImage does that for the columns it handles itself.
uint16_t fnSetupColumn(StatusBlock* status, TSK* task, const TableDescriptor* table,
                       const CatalogColumn* c, const RecordFragment* fragments,
                       const uint8_t* image, uint32_t imageLength, const uint8_t** data,
                       int32_t* length, int32_t* mode, SubscriptionContext* context,
                       const ChangeImages* images, uint16_t side) {
  bool beyond = false;
  const uint8_t* v = ValuePosition(table, c, fragments, image, &beyond);
  const uint8_t* end = image + imageLength;
  int32_t span = -1;
  // A place outside the image is turned into null, which SetupLocated treats as absent. The span
  // is measured only for a place inside, where at least one byte is left.
  if (beyond || v < image || v >= end) v = nullptr;
  else span = ValueSpan(c, v, end - v);
  return SetupLocated(status, task, table, c, image, imageLength, v, span, data, length, mode,
                      context, images, side);
}

namespace {

// A null start means that the change has no image on this side; Locate then finds each column
// absent.
struct ImageView {
  const uint8_t* start = nullptr;
  uint32_t length = 0;
};

// Where the column's value lies in one image and whether it is there at all.
struct Place {
  const uint8_t* value = nullptr;
  int32_t span = -1;
  // Absent until proven present, so that every early return from Locate means absent. The null
  // mark is filled in later by fnFormatImage.
  bool absent = true;
  bool null = false;
};

// The value's end must lie inside its varying fragment.
bool InsideVaryingFragment(const TableDescriptor* table, const CatalogColumn* c,
                           const RecordFragment* fragments, const ImageView& im,
                           const uint8_t* value) {
  // Tables without fragments and columns in a fragment that is not varying have no length word to
  // check, so they pass.
  if (table->fragmentFlag == 0) return true;
  const RecordFragment* f = FragmentOf(fragments, c->fragmentNumber);
  if (f == nullptr || f->varying != 'Y') return true;
  const uint8_t* end = im.start + im.length;
  // A varying fragment starts with a two-byte length word. An offset at or past the record length
  // is not used, and the word is read at the start of the image instead.
  const uint8_t* word = im.start + (f->offset < table->recordLength ? f->offset : 0);
  if (word < im.start || end - word < 2) return false;
  const int32_t t = EvenType(c);
  // A fixed column needs its whole field length. For a varying one the stored length is used,
  // doubled for graphic data, plus 2 for the prefix when value and field lengths differ: 12
  // characters need 14 bytes.
  int64_t length = c->fieldLength;
  if (IsVarying(t)) {
    if (value < im.start || end - value < 2) return false;
    const int64_t prefix = Be16(value);
    length = (IsVaryingGraphic(t) ? 2 * prefix : prefix) + (c->valueLength != c->fieldLength ? 2 : 0);
  }
  const int64_t fragmentOffset = word - im.start;
  // The fragment offset stands on both sides and cancels out, which leaves the length word against
  // field offset plus length. A word of 40 with a column at 30 needing 14 bytes fails, as 44 is
  // more than 40.
  return Be16(word) + fragmentOffset >= length + c->fieldOffset + fragmentOffset;
}

Place Locate(const TableDescriptor* table, const CatalogColumn* c,
             const RecordFragment* fragments, const ImageView& im) {
  Place p;
  if (im.start == nullptr) return p;
  bool beyond = false;
  p.value = ValuePosition(table, c, fragments, im.start, &beyond);
  const uint8_t* end = im.start + im.length;
  // This must come before the fragment check and the span, since both read at the value's place.
  if (beyond || p.value < im.start || p.value >= end) return p;
  if (!InsideVaryingFragment(table, c, fragments, im, p.value)) return p;
  p.span = ValueSpan(c, p.value, end - p.value);
  p.absent = p.span < 0;
  return p;
}

// The null value's test in one image.
bool EqualsNullValue(const CatalogColumn* c, const Place& p) {
  // Called for columns that are present, so the value's place and span are valid here.
  const int32_t t = EvenType(c);
  const uint8_t* at = p.value;
  int32_t avail = p.span;
  if (IsVarying(t)) {
    if (c->recordImage == 1) return true;
    // An empty varying value counts as null, whatever the column's null value is.
    if (Be16(at) == 0) return true;
    at += 2;
    avail -= 2;
  }
  const int32_t n = c->nullValueLength;
  // A value with fewer bytes left than the null value is not equal to it, and nothing is read past
  // its span; the bytes compared are as many as the null value has.
  return n <= 256 && n <= avail && std::memcmp(at, c->nullValue, static_cast<size_t>(n)) == 0;
}

// Used when both sides have a value. The lengths are compared first, so memcmp never runs past the
// shorter one.
bool SameValue(const CatalogColumn* c, const Place& a, const Place& b) {
  const uint8_t *da = nullptr, *db = nullptr;
  int32_t na = 0, nb = 0;
  ComparedBytes(c, a.value, a.span, &da, &na);
  ComparedBytes(c, b.value, b.span, &db, &nb);
  return na == nb && std::memcmp(da, db, static_cast<size_t>(na)) == 0;
}

bool PayloadFailed(StatusBlock* status, TSK* task, int rc) {
  if (rc == DP_RC_OK) return false;
  ZukStatusSet(status, 8, kEventFlags, kSpcNoBlockPayload, 0, 0);
  if (Gate(task, 8))
    VHSysEvent(status, task, "fnFormatImage", kChangesMember, __LINE__, nullptr, nullptr,
               "DP API failed: %i", rc);
  return true;
}

void Trace(TSK* task, const char* text) {
  if (!Gate(task, 1, kDataFlags)) return;
  // A status of its own, so that tracing does not disturb the caller's.
  StatusBlock st;
  ZukStatusSet(&st, 1, kDataFlags, kSpcDataTrace, 0, 0);
  VHSysEvent(&st, task, "fnFormatImage", kChangesMember, __LINE__, nullptr, nullptr, text,
             static_cast<uint32_t>(std::strlen(text)));
}

}  // namespace

// Walks the columns in order and, for each one, locates it in both images, decides absence and
// null, sets the before element, then the after element and the flag. The first failure ends the
// walk with 0, and elements set until then stay in the arrays. The caller sets unchanged to 1
// beforehand: it is only ever cleared here, and only when a flags array is given.
uint16_t fnFormatImage(StatusBlock* status, TSK* task, const TableDescriptor* table,
                       const CatalogColumn* columns, const RecordFragment* fragments,
                       DPArrayRecord* before, DPArrayRecord* after, DPArrayRecord* flags,
                       const ChangeImages* images, SubscriptionContext* context,
                       uint16_t* unchanged) {
  CdcAnchor* anchor = VNGetAnchor(status, task);
  if (anchor == nullptr || anchor->pool == nullptr) return 0;
  if (images == nullptr || table == nullptr || columns == nullptr) {
    ZukStatusSet(status, 12, kEventFlags, kSpcBadMessage, 0, 0);
    return 0;
  }
  // Image A is the before image of a delete or update but the after image of an insert; image B is
  // used for updates only.
  ImageView a{images->imageA, images->lengthA}, b{images->imageB, images->lengthB};
  ImageView beforeImage, afterImage;
  uint8_t startFlag = kFlagBefore;
  // Only the arrays that this change's kind fills are touched: each must be there.
  switch (images->kind) {
    case CDC_CHANGE_DELETE:
      beforeImage = a;
      if (before == nullptr) return BadKind(status, task, images->kind);
      break;
    case CDC_CHANGE_INSERT:
      afterImage = a;
      startFlag = kFlagAfterSet;
      if (after == nullptr) return BadKind(status, task, images->kind);
      break;
    case CDC_CHANGE_UPDATE:
      beforeImage = a;
      afterImage = b;
      if (before == nullptr || after == nullptr) return BadKind(status, task, images->kind);
      break;
    default:
      return BadKind(status, task, images->kind);
  }
  if (Gate(task, 1, kDataFlags)) {
    CDC_DATA_TRACE(task, 1, kSpcDataTrace, a.start, a.start != nullptr ? a.length : 0);
    CDC_DATA_TRACE(task, 1, kSpcDataTrace, b.start, b.start != nullptr ? b.length : 0);
    if (a.start != nullptr && b.start != nullptr && a.length == b.length &&
        std::memcmp(a.start, b.start, a.length) == 0)
      Trace(task, "Before and after images match");
  }
  uint16_t result = 1;
  const int16_t count = table->columnCount;
  for (int16_t i = 0; i < count && result == 1; ++i) {
    const CatalogColumn* c = &columns[i];
    Place pb = Locate(table, c, fragments, beforeImage);
    Place pa = Locate(table, c, fragments, afterImage);
    // A column missing on both sides needs no null test, as it is sent without a value anyway.
    if (!(pb.absent && pa.absent)) {
      const uint8_t* indicators = images->nullIndicators;
      // A null indicator goes by the column number, which starts at 1, and holds for both images
      // at once. It takes precedence over the null value, which is tried when there is no
      // indicator or it is not 1.
      if (indicators != nullptr && c->columnNumber >= 1 && c->columnNumber <= count &&
          indicators[c->columnNumber - 1] == 1) {
        pb.null = pa.null = true;
      } else if (c->hasNullValue == 1 && c->nullValueLength > 0) {
        pb.null = !pb.absent && EqualsNullValue(c, pb);
        pa.null = !pa.absent && EqualsNullValue(c, pa);
      }
    }
    // Absent and null are treated alike from here on: both give an element of length -1.
    const bool goneB = pb.absent || pb.null, goneA = pa.absent || pa.null;
    uint8_t flag = startFlag;
    if (images->kind == CDC_CHANGE_UPDATE) {
      flag = kFlagBefore;
      // Two missing values count as unchanged, and so do two equal ones. A value that appears or
      // disappears is a change, and then SameValue must not run, because one side may have no
      // valid place.
      if ((goneB && goneA) || (!goneB && !goneA && SameValue(c, pb, pa))) flag |= kFlagUnchanged;
    }
    // The column's element of one side's array: its located value, or none when the column
    // is absent or null on that side.
    auto setSide = [&](const ImageView& image, const Place& p, bool gone, DPArrayRecord* array,
                       uint16_t side) {
      // For a column that is gone these values are sent as they stand, without SetupLocated, so
      // its type and lengths are not checked on that side.
      const uint8_t* d = image.start;
      int32_t n = -1, mode = 0;
      if (!gone && !SetupLocated(status, task, table, c, image.start, image.length, p.value,
                                 p.span, &d, &n, &mode, context, images, side))
        return false;
      return !PayloadFailed(status, task,
                            dpSetArrayElement(array, static_cast<uint32_t>(i), d, n, mode));
    };
    // The before element is set for deletes and updates even when the column did not change.
    if (images->kind != CDC_CHANGE_INSERT && !setSide(beforeImage, pb, goneB, before, 0)) {
      result = 0;
      break;
    }
    if (images->kind != CDC_CHANGE_DELETE) {
      // An unchanged column gets no after element; its flag alone records the match.
      if ((flag & kFlagUnchanged) != 0) {
        CDC_TRACE(task, 2, kSpcAfterMatches,
                  "After image matches before image\nColumn: %s\nNumber: %i; Offset: %i; "
                  "Length: %i; Type: %i (%s)",
                  std::string(c->name, strnlen(c->name, sizeof c->name)).c_str(),
                  static_cast<int>(c->columnNumber), static_cast<int>(c->fieldOffset),
                  static_cast<int>(c->fieldLength), static_cast<int>(c->sqlType),
                  std::string(c->typeName, strnlen(c->typeName, sizeof c->typeName)).c_str());
      } else {
        if (!setSide(afterImage, pa, goneA, after, 1)) {
          result = 0;
          break;
        }
        // A changed column of an update carries both marks, kFlagBefore and kFlagAfterSet.
        if (images->kind == CDC_CHANGE_UPDATE) flag |= kFlagAfterSet;
      }
    }
    if (flags != nullptr) {
      // One column without the unchanged mark is enough to clear the result for the whole row, and
      // later columns cannot set it again.
      if ((flag & kFlagUnchanged) == 0 && unchanged != nullptr && *unchanged == 1) *unchanged = 0;
      if (PayloadFailed(status, task, dpSetArrayElement(flags, static_cast<uint32_t>(i), &flag, 1, 0))) {
        result = 0;
        break;
      }
    }
  }
  // Values recorded while the columns were set up are logged once per image, and only if the whole
  // row succeeded. They are cleared in either case, so that they do not turn up with the next row.
  if (HasInvData(task)) {
    if (result == 1) {
      if (beforeImage.start != nullptr)
        fnLogInvData(task, table, columns, fragments, beforeImage.start, beforeImage.length);
      if (afterImage.start != nullptr)
        fnLogInvData(task, table, columns, fragments, afterImage.start, afterImage.length);
    }
    ClearInvData(task);
  }
  // A failure that left no return code in the status is not dumped.
  if (result == 0 && status->usGenRC != 0) {
    CDC_DATA_TRACE(task, status->usGenRC, kSpcDataTrace, table, sizeof *table);
    if (context != nullptr) CDC_DATA_TRACE(task, status->usGenRC, kSpcDataTrace, context, sizeof *context);
  }
  return result;
}

}  // namespace zuk::cdc::changes
