// The General page's rules: defaults and how stored values show, the exchange with its
// ranges, and the writes in their order.
#include "admin/general_page.h"

#include <cctype>
#include <limits>

namespace zuk::admin {

namespace {

// The message pool is stored in bytes but shown in megabytes: 8 on the page is 8388608 in the
// store.
constexpr uint32_t kMegabyte = 1048576;

// Both ends belong to the range.
struct Range {
  uint32_t low;
  uint32_t high;
};

// A typed unsigned number: optional blanks around decimal digits, within the range.
std::optional<uint32_t> TypedNumber(const std::string& text, Range range) {
  size_t at = 0, end = text.size();
  while (at < end && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  while (end > at && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // An empty or all-blank field is refused, not taken as 0.
  if (at == end) return std::nullopt;
  uint64_t n = 0;
  for (size_t i = at; i < end; ++i) {
    // A sign, an inner blank or a letter refuses the whole text, whereas StoredNumber stops there
    // and keeps the digits before it.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    // Testing after each digit keeps n small enough that the next multiplication by ten cannot
    // overflow 64 bits, however long the text is.
    if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  if (n < range.low || n > range.high) return std::nullopt;
  return static_cast<uint32_t>(n);
}

}  // namespace

// For example, " -12abc" gives -12 and "abc" gives 0.
int64_t StoredNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const int64_t limit = std::numeric_limits<int64_t>::max();
  int64_t n = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int d = text[i] - '0';
    // The test is made before multiplying, so the sum cannot overflow. Once n is at the limit,
    // each further digit keeps it there. With n at 922337203685477580, a 7 still fits exactly and
    // an 8 gives the limit.
    n = n > (limit - d) / 10 ? limit : n * 10 + d;
  }
  return negative ? -n : n;
}

uint32_t FieldNumber(int64_t n) {
  // Negative numbers also become the largest value: a stored "-1" shows as 4294967295.
  if (n < 0 || n > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(n);
}

// Puts the defaults into the edit fields, so the page has valid texts even before Read.
GeneralPage::GeneralPage(Language language) : language_(language) { Show(values_); }

const std::vector<Control>& GeneralPage::Controls() const {
  using K = Control::Kind;
  static const std::vector<Control> controls = {
      {K::kGroup, 0, "Resource Message Catalog"},
      {K::kLabel, 0, "Catalog File Name"},
      {K::kEdit, kCatalogEdit, ""},
      {K::kGroup, 0, "Client Tuning Parameters"},
      {K::kLabel, 0, "Fetch Buffer Size (bytes)"},
      {K::kEdit, kFetchBufferEdit, ""},
      {K::kLabel, 0, "Response Time Out (milliseconds)"},
      {K::kEdit, kResponseTimeOutEdit, ""},
      {K::kLabel, 0, "Message Pool Size (MB)"},
      {K::kEdit, kMessagePoolEdit, ""},
      {K::kGroup, 0, "Logging"},
      {K::kLabel, 0, "Trace Level (0-8  8=Disabled)"},
      {K::kEdit, kTraceLevelEdit, ""},
  };
  return controls;
}

// Starts from the defaults, so a missing key or a missing value leaves the default in place. Texts
// typed earlier are replaced.
void GeneralPage::Read(const SettingsStore& store) {
  GeneralValues v;
  if (store.KeyFound()) {
    if (auto t = store.Read("FETCH BUFFER SIZE")) v.fetchBufferSize = FieldNumber(StoredNumber(*t));
    if (auto t = store.Read("MESSAGE POOL SIZE")) {
      const int64_t bytes = StoredNumber(*t);
      // Whole megabytes only, rounded down: 1572864 bytes shows as 1. Anything below one megabyte,
      // negative numbers included, also gives 1, the lowest value Exchange accepts.
      v.messagePoolMb = bytes < kMegabyte ? 1 : FieldNumber(bytes / kMegabyte);
    }
    if (auto t = store.Read("NL CAT")) v.catalog = *t;
    if (auto t = store.Read("TRACE LEVEL")) {
      const int64_t level = StoredNumber(*t);
      // A level outside 0 to 8 becomes 8, which the page labels as disabled.
      v.traceLevel = level < 0 || level > 8 ? 8 : static_cast<uint32_t>(level);
    }
    if (auto t = store.Read("RESPONSE TIME OUT")) v.responseTimeOut = FieldNumber(StoredNumber(*t));
  }
  // A catalogue value that is stored but empty counts as not stored, so Writes leaves it out while
  // the field stays empty.
  catalogStored_ = !v.catalog.empty();
  values_ = v;
  Show(v);
}

void GeneralPage::Show(const GeneralValues& v) {
  catalog_ = v.catalog;
  fetch_ = std::to_string(v.fetchBufferSize);
  timeOut_ = std::to_string(v.responseTimeOut);
  pool_ = std::to_string(v.messagePoolMb);
  trace_ = std::to_string(v.traceLevel);
}

// Parses into a local copy and assigns values_ only after each field has passed, so a refusal
// leaves the earlier values whole.
bool GeneralPage::Exchange(MessageSink& messages) {
  constexpr uint32_t kAny = std::numeric_limits<uint32_t>::max();
  GeneralValues v;
  struct Step {
    const std::string* text;
    Range range;
    uint32_t* into;
  };
  // The exchange's order: a refused field stops it there.
  const Step steps[] = {{&fetch_, {32768, 33554432}, &v.fetchBufferSize},
                        {&pool_, {1, 1024}, &v.messagePoolMb},
                        {nullptr, {}, nullptr},
                        {&trace_, {0, 8}, &v.traceLevel},
                        {&timeOut_, {0, kAny}, &v.responseTimeOut}};
  for (const Step& s : steps) {
    // The entry without a text stands for the catalogue, which is taken as typed; its empty range
    // is not used.
    if (s.text == nullptr) {
      v.catalog = catalog_;
      continue;
    }
    std::optional<uint32_t> n = TypedNumber(*s.text, s.range);
    if (!n) {
      // The message names the limits of the refused field, such as 1 and 1024 for the pool. Later
      // fields are not examined, so one call reports at most one error.
      messages.Show({0, kCaptionId,
                     Format(Own(language_, OwnText::kRangePrompt), {s.range.low, s.range.high})});
      return false;
    }
    *s.into = *n;
  }
  values_ = v;
  return true;
}

// Works from values_, not from the edit texts: a typed change is written only after an Exchange
// that returned true.
std::vector<NamedValue> GeneralPage::Writes() const {
  const GeneralValues& v = values_;
  std::vector<NamedValue> w = {
      {"FETCH BUFFER SIZE", std::to_string(v.fetchBufferSize)},
      {"MESSAGE POOL SIZE", std::to_string(static_cast<uint64_t>(v.messagePoolMb) * kMegabyte)},
      {"TRACE LEVEL", std::to_string(v.traceLevel)},
  };
  // "NL CAT" names the catalogue's directory: with no value stored, an empty field leaves the
  // library's default directory in force; a stored value the user cleared is written empty.
  if (!v.catalog.empty() || catalogStored_) w.push_back({"NL CAT", v.catalog});
  w.push_back({"RESPONSE TIME OUT", std::to_string(v.responseTimeOut)});
  w.push_back({"VERSION", kVersionText});
  return w;
}

void GeneralPage::Write(SettingsStore& store, MessageSink& messages) {
  WriteInOrder(store, messages, language_, Writes());
}

// Returns the text as typed, which may be one that Exchange would refuse.
std::string GeneralPage::Text(int id) const {
  switch (id) {
    case kCatalogEdit: return catalog_;
    case kFetchBufferEdit: return fetch_;
    case kResponseTimeOutEdit: return timeOut_;
    case kMessagePoolEdit: return pool_;
    case kTraceLevelEdit: return trace_;
  }
  return {};
}

// Stores the text without checking it, so half-typed numbers are allowed until Exchange runs.
void GeneralPage::Change(int id, const std::string& text) {
  switch (id) {
    case kCatalogEdit: catalog_ = text; break;
    case kFetchBufferEdit: fetch_ = text; break;
    case kResponseTimeOutEdit: timeOut_ = text; break;
    case kMessagePoolEdit: pool_ = text; break;
    case kTraceLevelEdit: trace_ = text; break;
  }
}

}  // namespace zuk::admin
