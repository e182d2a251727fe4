// Internal pieces of the rule codecs: the field tables of the fixed records.
#ifndef ZUK_CDC_RULE_CODEC_INTERNAL_H
#define ZUK_CDC_RULE_CODEC_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "zuk_rulecodec.h"

namespace zuk::rule {

enum class Kind : uint8_t { Text, Number, Keep };
struct Field {
  uint16_t offset;
  uint16_t size;  // Number: a run of 32-bit words
  Kind kind;
};

// Converts the fields of a record in place, to network form or back.
void convert(uint8_t* record, const Field* fields, size_t count, bool toNetwork);

}  // namespace zuk::rule

#endif
