// Texts built from catalogue messages: the complete message of a log record with its
// parameters put into the text's markers (VHBuildMessage), and an event's text on the console
// or in the system log (VHEvtConsole). Every substitution stays inside the area made for it.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "zuk_catalogue.h"
#include "zuk_log.h"
#include "zuk_sqlmsg.h"
#include "zuk_storage.h"

namespace {

constexpr uint64_t kSubstitutionSlack = 100;  // room of a substitution beyond its inputs
constexpr uint64_t kNotFoundSize = 100;

char* NewArea(uint64_t size) {
  StatusBlock ignored;
  auto* area = static_cast<char*>(ASMemAlloc(&ignored, size));
  if (area != nullptr) std::memset(area, 0, size);
  return area;
}

void FreeArea(void* area) {
  StatusBlock ignored;
  ASMemFree(&ignored, area);
}

// Parameter k (from 1) of NUL-separated texts in [data, data + length); empty when absent.
std::string_view Parameter(const char* data, uint64_t length, unsigned k) {
  uint64_t at = 0;
  for (unsigned i = 1; at < length; ++i) {
    const void* zero = std::memchr(data + at, 0, static_cast<size_t>(length - at));
    const uint64_t end = zero ? static_cast<uint64_t>(static_cast<const char*>(zero) - data) : length;
    if (i == k) return std::string_view(data + at, static_cast<size_t>(end - at));
    at = end + 1;
  }
  return std::string_view();
}

// The record's own substitution: each "%" followed by a digit k takes parameter k (empty when
// the record has none) in place of its four characters; the first "%" without a digit ends
// the substitution and the rest of the text is copied as it is.
void PositionalSubstitute(const char* text, const char* data, uint64_t dataLength, char* out,
                          uint64_t outSize) {
  const uint64_t last = outSize - 1;
  uint64_t at = 0;
  auto put = [&](const char* s, uint64_t n) {
    if (n > last - at) n = last - at;
    if (n == 0) return;
    std::memcpy(out + at, s, static_cast<size_t>(n));
    at += n;
  };
  const char* p = text;
  while (*p != '\0') {
    if (*p != '%') {
      put(p, 1);
      ++p;
      continue;
    }
    if (!(p[1] >= '0' && p[1] <= '9')) {
      put(p, std::strlen(p));
      break;
    }
    const std::string_view parm = Parameter(data, dataLength, static_cast<unsigned>(p[1] - '0'));
    put(parm.data(), parm.size());
    for (int i = 0; i < 4 && *p != '\0'; ++i) ++p;
  }
  out[at] = '\0';
}

void BuildMessage(StatusBlock* status, const uint8_t* record, char* language, uint64_t* length,
                  char** text) {
  LOGM head;
  std::memcpy(&head, record, sizeof head);
  const char* data = reinterpret_cast<const char*>(record) + ZUK_LOGM_HEADER;
  const uint64_t dataLength = head.dataLength;
  if (language != nullptr) std::memcpy(language, "EN_US\0\0\0", 8);
  char* message = VHFindMsg(status, 0, head.SpcRC, "EN_US");
  if (message == nullptr) {
    char* built = NewArea(kNotFoundSize);
    if (built == nullptr) return;
    std::snprintf(built, kNotFoundSize, "Vantrel log message 0x%08X not found in catalog:%s.",
                  head.SpcRC, "EN_US");
    *text = built;
    *length = std::strlen(built);
    return;
  }
  const uint64_t textLength = std::strlen(message);
  const bool marked = std::strstr(message, "%1$s") != nullptr;
  char* built = nullptr;
  if (marked && (head.usFlags & 0x8000) && (head.usFlags & 0x1000)) {
    const uint64_t size = textLength + dataLength + 1;
    if ((built = NewArea(size)) != nullptr) PositionalSubstitute(message, data, dataLength, built, size);
  } else if (marked && head.ulData[0] != 0) {
    const uint64_t tokens = head.ulData[0] < dataLength ? head.ulData[0] : dataLength;
    const uint64_t size = textLength + tokens + kSubstitutionSlack;
    if ((built = NewArea(size)) != nullptr) {
      ZukSubErrmcBounded(static_cast<int32_t>(tokens), data, message, built, size);
    }
  }
  if (built != nullptr) {
    FreeArea(message);
    message = built;
  }
  *text = message;
  *length = std::strlen(message);
}

}  // namespace

extern "C" {

ZUK_API void VHBuildMessage(StatusBlock* status, uint64_t unused, const void* record,
                            char* language, uint64_t* length, char** text) {
  (void)unused;
  if (length != nullptr) *length = 0;
  if (text != nullptr) *text = nullptr;
  if (record == nullptr || length == nullptr || text == nullptr) return;
  StatusBlock local;
  try {
    BuildMessage(status != nullptr ? status : &local, static_cast<const uint8_t*>(record), language,
                 length, text);
  } catch (...) {
  }
}

ZUK_API int VHEvtConsole(StatusBlock* status, const void* parms, int16_t parmLength,
                         void* sendOpts) {
  if (status == nullptr) return 0;
  StatusBlock st;
  char* text = VHGetResource(&st, status->SpcRC, ZUK_LANG_US_EN);
  if (text == nullptr) return 0;
  if (parms != nullptr && parmLength > 0 && std::strstr(text, "%1$s") != nullptr) {
    const uint64_t size = std::strlen(text) + static_cast<uint64_t>(parmLength) + kSubstitutionSlack;
    if (char* built = NewArea(size)) {
      ZukSubErrmcBounded(parmLength, static_cast<const char*>(parms), text, built, size);
      FreeArea(text);
      text = built;
    }
  }
  const auto* opts = static_cast<const SENDOPTS*>(sendOpts);
  if (opts != nullptr && std::memcmp(opts->eye, "SENDOPTS", 8) == 0) {
    VHConsole2(&st, text, opts->option1, opts->option2);
  } else {
    VHSysLog(&st, text);
  }
  FreeArea(text);
  return 1;
}

}  // extern "C"
