// The effects of the configuration statements on the record: settings with their checks,
// entries, table names, server blocks and publication records. Each says whether the value
// was taken, taken but flagged (the parse fails at its end) or refused at once; its message
// goes to standard error with the line counter. Texts that do not fit a field are cut to the
// field's width less one and flagged; entries never pass the record's room; no message
// carries a user id, a password or a sign-on key.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/config_internal.h"

namespace zuk::config {

enum class Effect { kDone, kFlagged, kFailNow };

inline Effect Worse(Effect a, Effect b) { return a > b ? a : b; }

// The ten values of a SERVICE INFO ENTRY statement.
struct ServiceFields {
  std::string_view task, service, text;
  int32_t number[5];
  int32_t time[2];
};

enum class PubItem { kTable, kQueue, kTopic };

class Effects {
 public:
  explicit Effects(ConfigRecord* r) : r_(r) {}

  int Line() const { return static_cast<int>(r_->lineCounter); }
  // Writes the message (a printf format) to standard error and flags.
  Effect Flag(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void Number(uint64_t* field, unsigned ordinal, int32_t value);
  // A text setting: cut to the field and flagged when longer.
  Effect Text(char* field, size_t width, unsigned ordinal, const char* name,
              std::string_view text);
  Effect Defloc(std::string_view word);
  Effect ConversionAction(std::string_view text);
  Effect Delimiter(char* field, unsigned ordinal, std::string_view word);
  Effect CommonFilter(std::string_view word);
  Effect TableName(bool control, std::string_view word);
  Effect ServerName(std::string_view word);
  Effect DataSource(std::string_view name, std::string_view value, std::string_view third);
  Effect ServiceEntry(const ServiceFields& f);

  // The next publication record, or null (with the limit message) when the area is full.
  PubRecord* NewPub();
  Effect PubName(PubRecord* p, PubItem item, std::string_view word);

 private:
  ConfigRecord* r_;
};

}  // namespace zuk::config
