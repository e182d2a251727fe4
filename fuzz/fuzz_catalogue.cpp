// Fuzzes the message catalogue's reading of an image: the input is the bytes of a catalogue
// file, placed in the English slot as a load would place it, and the messages of its first
// groups and of the first id groups (and one past each group) are looked up, searched for by its leading message id, and
// built into a log record's message with parameters put into its markers. Every text handed
// out is NUL-terminated storage of its own, freed here.
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "zuk_catalogue.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_storage.h"

using namespace zuk::fuzz;

namespace {

CatalogueAnchor* anchor() {
  return reinterpret_cast<CatalogueAnchor*>(CTABLE->slot[CVT_SLOT_CATALOGUE]);
}

uint64_t word(const uint8_t* image, size_t size, uint64_t at) {
  uint64_t v = 0;
  if (at <= size && size - at >= 8) std::memcpy(&v, image + at, 8);
  return v;
}

void take(char* text) {
  if (text == nullptr) return;
  (void)std::strlen(text);
  StatusBlock st;
  ASMemFree(&st, text);
}

// A log record of the number with three parameters, in the flags form the input picks.
void build(uint32_t number, uint8_t how) {
  static const char kParms[] = "first\0second\0third";
  std::string record(ZUK_LOGM_HEADER + sizeof kParms, '\0');
  LOGM head{};
  head.SpcRC = number;
  head.usFlags = static_cast<uint16_t>((how & 1 ? 0x8000 : 0) | (how & 2 ? 0x1000 : 0));
  head.ulData[0] = (how >> 2) % 24;
  head.dataLength = sizeof kParms;
  std::memcpy(record.data(), &head, sizeof head);
  std::memcpy(record.data() + ZUK_LOGM_HEADER, kParms, sizeof kParms);
  Exact exact(record.size());
  std::memcpy(exact.p.get(), record.data(), record.size());
  StatusBlock st;
  char language[8];
  uint64_t length = 0;
  char* text = nullptr;
  VHBuildMessage(&st, 0, exact.p.get(), language, &length, &text);
  if (text != nullptr && std::strlen(text) != length) broken("the built length is the text's");
  take(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  usTraceLevel = 99;
  if (VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") != 1) broken("control table");
  // An anchor as the first load makes it: the look-ups below then find the fuzzed image.
  IVResourceInit(&st, 0, 0, "/nonexistent");
  if (anchor() == nullptr) broken("catalogue anchor");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t how = data[0];
  ++data;
  --size;
  Exact image(size);
  if (size != 0) std::memcpy(image.p.get(), data, size);
  CatalogueAnchor* a = anchor();
  const CatalogueImage saved = a->slot[ZUK_LANG_US_EN - 1];
  a->currentLanguage = a->secondLanguage = ZUK_LANG_US_EN;
  a->slot[ZUK_LANG_US_EN - 1].size = size;
  a->slot[ZUK_LANG_US_EN - 1].image = image.p.get();

  StatusBlock st;
  const uint64_t groups = word(data, size, 0);
  // The first groups, and the first two of the message ids (the search by id starts there).
  for (uint64_t g : {0, 1, 2, 3, 4, 5, 6, 7, 256, 257}) {
    if (g >= groups) break;
    const uint64_t count = word(data, size, 16 + 16 * g);
    for (uint64_t i = 0; i <= count && i < 12; ++i) {
      const uint32_t number = static_cast<uint32_t>(g << 16 | i);
      char* text = VHGetResource(&st, number, ZUK_LANG_CURRENT);
      if (text != nullptr) {
        char key[10] = {};
        std::strncpy(key, text, 9);
        // The number found by the id is one whose text begins with it.
        const uint32_t found = VHGetResource2(nullptr, key, 0, ZUK_LANG_US_EN);
        if (found != 0) {
          char* again = VHGetResource(&st, found, ZUK_LANG_US_EN);
          if (again == nullptr || std::strncmp(again, key, std::strlen(key)) != 0)
            broken("the search by id finds a text that begins with the id");
          take(again);
        }
      }
      take(text);
      take(VHFindMsg(&st, 0, number, "EN_US"));
      build(number, static_cast<uint8_t>(how + i));
    }
  }
  VHGetResource2(nullptr, "ZUK00001E", 0, ZUK_LANG_CURRENT);
  take(VHGetResource(&st, 0x7FFF0001u, ZUK_LANG_SECOND));

  a->slot[ZUK_LANG_US_EN - 1] = saved;
  return 0;
}
