// The C locale for the calling thread while an object lives: number text that the system
// writes or reads (wire floats, decimal text of the server facilities) never takes an
// application's decimal comma, and no other thread's locale changes.
#pragma once

#include <locale.h>

namespace zuk::platform {

class CLocaleScope {
 public:
  CLocaleScope() : previous_(cLocale() != nullptr ? uselocale(cLocale()) : nullptr) {}
  ~CLocaleScope() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  static locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
  }
  locale_t previous_;
};

}  // namespace zuk::platform

