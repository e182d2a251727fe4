// The General page: the catalogue directory, the fetch buffer size, the response time-out,
// the message pool size in megabytes and the trace level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/page.h"

namespace zuk::admin {

inline constexpr int kCatalogEdit = 1003;
inline constexpr int kFetchBufferEdit = 1005;
inline constexpr int kTraceLevelEdit = 1006;
inline constexpr int kResponseTimeOutEdit = 1008;
inline constexpr int kMessagePoolEdit = 1009;

inline constexpr const char* kVersionText = "11.1";

// A stored number as the run-time library's conversion reads it (blanks, a sign, the digits
// up to the first other character; none gives 0), without cutting it to a width: one past
// the 64-bit range gives the range's end.
int64_t StoredNumber(const std::string& text);
// A stored number in an unsigned 32-bit field: one that does not fit gives the field's
// largest value.
uint32_t FieldNumber(int64_t n);

struct GeneralValues {
  std::string catalog;  // empty: no value stored
  uint32_t fetchBufferSize = 32768;
  uint32_t responseTimeOut = 360000;
  uint32_t messagePoolMb = 8;
  uint32_t traceLevel = 8;
};

class GeneralPage : public Page {
 public:
  explicit GeneralPage(Language language);

  std::string Title() const override { return "General"; }
  const std::vector<Control>& Controls() const override;
  void Read(const SettingsStore& store) override;
  void Open(MessageSink&) override {}
  bool Exchange(MessageSink& messages) override;
  void Write(SettingsStore& store, MessageSink& messages) override;
  std::string Text(int id) const override;
  bool Enabled(int) const override { return true; }
  void Change(int id, const std::string& text) override;

  const GeneralValues& values() const { return values_; }
  // The values OK writes, in order.
  std::vector<NamedValue> Writes() const;

 private:
  void Show(const GeneralValues& v);

  Language language_;
  GeneralValues values_;
  bool catalogStored_ = false;
  std::string catalog_, fetch_, timeOut_, pool_, trace_;  // the edit fields' texts
};

}  // namespace zuk::admin
