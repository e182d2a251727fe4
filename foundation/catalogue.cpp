// The message catalogue in memory: the anchor of control-table slot 14, the loading of one
// image per language (each once, under a lock, published size first), and the look-ups by
// number, by message id and by language name, with the built-in texts as the last resort.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/catalogue_image.h"
#include "foundation/locale_internal.h"
#include "platform/install_layout.h"
#include "platform/modules.h"
#include "zuk_catalogue.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_storage.h"

namespace {

namespace cat = zuk::catalogue;

// Serves message texts from catalogue files held in memory, one image per language slot, under an
// anchor that is created on demand and shared through the control table. Initialisation picks the
// current slot and loads its file; a look-up by language name loads a further language when first
// asked for. Loading is serialised by a mutex, while readers rely on acquire and release ordering
// and take no lock. A text look-up resolves the slot, searches its image and returns a fresh copy,
// turning to the built-in texts when that fails.
constexpr const char* kSuffix[ZUK_LANG_SLOTS + 1] = {
    "", "_us_EN.cat", "_zh_TW.cat", "_zh_CN.cat", "_ko_KR.cat", "_ja_JP.cat", "_zz_ZZ.cat"};

// Loads of every language of every control table are serialised; look-ups take no lock.
std::mutex g_loadLock;

uint32_t LoadWord(const uint32_t* w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }
void StoreWord(uint32_t* w, uint32_t v) { __atomic_store_n(w, v, __ATOMIC_RELEASE); }

// The acquire load pairs with the exchange in MakeAnchor, so a reader that sees the pointer also
// sees the zeroed block behind it.
CatalogueAnchor* Anchor() {
  if (CTABLE == nullptr) return nullptr;
  return reinterpret_cast<CatalogueAnchor*>(
      __atomic_load_n(&CTABLE->slot[CVT_SLOT_CATALOGUE], __ATOMIC_ACQUIRE));
}

// The anchor, created zeroed when absent; null (with the storage status) when it cannot be.
CatalogueAnchor* MakeAnchor(StatusBlock* status) {
  if (CatalogueAnchor* a = Anchor()) return a;
  void* block = ASMemAlloc(status, sizeof(CatalogueAnchor));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(CatalogueAnchor));
  uint64_t expected = 0;
  // Two threads may both get this far. The loser finds the winner's pointer in expected, frees its
  // own block and uses the winner's, so one anchor remains.
  if (!__atomic_compare_exchange_n(&CTABLE->slot[CVT_SLOT_CATALOGUE], &expected,
                                   reinterpret_cast<uint64_t>(block), false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    StatusBlock ignored;
    ASMemFree(&ignored, block);
    return reinterpret_cast<CatalogueAnchor*>(expected);
  }
  return static_cast<CatalogueAnchor*>(block);
}

// The slot must already be valid, because slots count from 1 and the array from 0: slot 1 is
// element 0, and slot 0 would index before the array.
cat::ImageView Image(const CatalogueAnchor* a, uint32_t slot) {
  const CatalogueImage& s = a->slot[slot - 1];
  const uint8_t* image = __atomic_load_n(&s.image, __ATOMIC_ACQUIRE);
  if (image == nullptr) return cat::ImageView{nullptr, 0};
  // A relaxed load is enough, since the acquire load of a non-null image already makes the size
  // stored before it visible.
  return cat::ImageView{image, __atomic_load_n(&s.size, __ATOMIC_RELAXED)};
}

// Resolves the two symbolic languages and passes other values through unchecked. In a fresh anchor
// both words are 0, which is no slot, so callers follow up with ValidSlot.
uint32_t SlotOf(const CatalogueAnchor* a, uint32_t language) {
  if (language == ZUK_LANG_CURRENT) return LoadWord(&a->currentLanguage);
  if (language == ZUK_LANG_SECOND) return LoadWord(&a->secondLanguage);
  return language;
}

bool ValidSlot(uint32_t slot) { return slot >= 1 && slot <= ZUK_LANG_SLOTS; }

// Takes a length because texts found in an image come as views that need not end in a NUL. The
// copy belongs to the caller.
char* CopyText(const char* text, size_t length) {
  StatusBlock ignored;
  auto* out = static_cast<char*>(ASMemAlloc(&ignored, static_cast<uint64_t>(length) + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

char* Builtin(uint32_t number) {
  const char* text = cat::BuiltinText(number);
  return text != nullptr ? CopyText(text, std::strlen(text)) : nullptr;
}

// The three-letter country of the process's locale, as the slot choice names countries.
std::string LocaleCountry() {
  const std::string two = zuk::SystemLocaleName().country;
  static const struct {
    const char* two;
    const char* three;
  } kCountries[] = {{"JP", "JPN"}, {"KR", "KOR"}, {"TW", "TWN"}, {"HK", "HKG"},
                    {"MO", "MCO"}, {"CN", "CHN"}, {"SG", "SGP"}};
  for (const auto& c : kCountries) {
    if (two == c.two) return c.three;
  }
  // A country outside the table is returned unchanged, and LocaleSlot then settles on English.
  return two;
}

uint32_t LocaleSlot() {
  const std::string c = LocaleCountry();
  if (c == "JPN") return ZUK_LANG_JA_JP;
  if (c == "KOR") return ZUK_LANG_KO_KR;
  if (c == "TWN" || c == "HKG" || c == "MCO") return ZUK_LANG_ZH_TW;
  if (c == "CHN" || c == "SGP") return ZUK_LANG_ZH_CN;
  return ZUK_LANG_US_EN;
}

// The installed catalogue directory, at the install layout's place relative to the services
// library's own directory.
std::string InstalledDirectory() {
  std::string dir = zuk::platform::besideLibrary(ZUK_LIBDIR_TO_NLS);
  // The fallback is relative to the process's working directory, not to the library.
  return dir.empty() ? "../lib" : dir;
}

std::string Directory(const char* given) {
  // Null, an empty string and these two names stand for the installed directory; other values are
  // used as given.
  if (given == nullptr || given[0] == '\0' || std::strcmp(given, "DD:MSGCAT(ZUKENGCT)") == 0 ||
      std::strcmp(given, "DD:MSGCAT") == 0) {
    return InstalledDirectory();
  }
  return given;
}

void FileFailure(StatusBlock* status, uint16_t reason, int error) {
  ZukStatusSet(status, ZUK_RC_ERROR, 2, ZUK_SPCRC(ZUK_COMP_FILES, reason),
               static_cast<uint32_t>(error), static_cast<uint32_t>(error));
}

// Reads a whole catalogue file into a new image; only an image with a sound header is kept.
bool ReadImage(StatusBlock* status, const std::string& path, uint8_t** image, uint64_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    FileFailure(status, 0x07, errno);
    return false;
  }
  struct stat st {};
  bool ok = false;
  uint8_t* data = nullptr;
  // A failed fstat, something other than a regular file and an empty file all become length 0 and
  // are reported as damaged.
  const uint64_t length = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  if (length == 0) {
    ZukStatusSet(status, ZUK_RC_ERROR, 8, ZUK_CAT_DAMAGED, 0, 0);
  } else if ((data = static_cast<uint8_t*>(ASMemAlloc(status, length))) != nullptr) {
    uint64_t got = 0;
    // A read may deliver less than asked, so the loop goes on until the length is reached. An
    // interrupted read is repeated; an error or an early end of file leaves got short, which fails
    // the check below.
    while (got < length) {
      const ssize_t n = ::read(fd, data + got, static_cast<size_t>(length - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<uint64_t>(n);
    }
    uint64_t groups = 0;
    if (got != length) {
      FileFailure(status, 0x08, errno);
    } else if (!cat::HeaderGroups(cat::ImageView{data, length}, &groups)) {
      ZukStatusSet(status, ZUK_RC_ERROR, 8, ZUK_CAT_DAMAGED, 0, 0);
    } else {
      ok = true;
    }
  }
  ::close(fd);
  // The data pointer passes to the caller on success alone; otherwise it is freed here and the
  // outputs stay untouched.
  if (!ok && data != nullptr) {
    StatusBlock ignored;
    ASMemFree(&ignored, data);
  }
  if (ok) {
    *image = data;
    *size = length;
  }
  return ok;
}

// Loads the file of a suffix into a slot once; a language without its file takes the
// English one. True when the slot holds an image afterwards.
bool LoadSlot(StatusBlock* status, CatalogueAnchor* a, uint32_t slot, const char* suffix,
              const std::string& directory) {
  std::lock_guard<std::mutex> hold(g_loadLock);
  CatalogueImage& s = a->slot[slot - 1];
  // Checked under the lock, so a thread that waited for another's load finds the image and does
  // not read the file again.
  if (__atomic_load_n(&s.image, __ATOMIC_ACQUIRE) != nullptr) return true;
  uint8_t* image = nullptr;
  uint64_t size = 0;
  const std::string base = directory + "/" ZUK_CATALOGUE_FILE_PREFIX;
  bool ok = ReadImage(status, base + suffix, &image, &size);
  // The suffix test avoids a second attempt when the file that failed was the English one. The
  // fallback image goes into the requested slot, so later look-ups in that language read English
  // texts from there.
  if (!ok && std::strcmp(suffix, kSuffix[ZUK_LANG_US_EN]) != 0) {
    ok = ReadImage(status, base + kSuffix[ZUK_LANG_US_EN], &image, &size);
  }
  if (!ok) return false;
  // Removes the error that a missing language file left behind before the English one was read.
  ZukStatusClear(status);
  // A reader that sees the image must also see its size, which the release store guarantees only
  // for writes made before it. The image is not replaced or freed afterwards, so views into it
  // stay usable.
  __atomic_store_n(&s.size, size, __ATOMIC_RELAXED);
  __atomic_store_n(&s.image, image, __ATOMIC_RELEASE);
  return true;
}

// The directory that later loads by language name use: the first one IVResourceInit used.
std::string RememberedDirectory(CatalogueAnchor* a, const std::string* first) {
  // Takes the same non-recursive mutex as LoadSlot, so it must not be called while that is held.
  // In FindMsg it runs as an argument, before LoadSlot locks.
  std::lock_guard<std::mutex> hold(g_loadLock);
  // The first directory stays: a later initialisation with another path loads from that path but
  // does not change this one. If the copy fails, the installed directory is used and a later call
  // may try again.
  if (a->directory == nullptr && first != nullptr) {
    a->directory = CopyText(first->data(), first->size());
  }
  return a->directory != nullptr ? std::string(a->directory) : InstalledDirectory();
}

int ResourceInit(StatusBlock* status, uint32_t language, const char* directory) {
  if (CTABLE == nullptr) {
    ZukStatusSet(status, ZUK_RC_SEVERE, ZUK_FLAGS_CLEARED, ZUK_CAT_INIT_NO_TABLE, 0, 0);
    return 0;
  }
  ZukStatusClear(status);
  CatalogueAnchor* a = MakeAnchor(status);
  if (a == nullptr) return 0;
  const std::string given = Directory(directory);
  // Recorded before loading, so it is kept even when the load fails.
  RememberedDirectory(a, &given);
  const uint32_t localeSlot = LocaleSlot();
  const uint32_t slot = language == 0 ? static_cast<uint32_t>(ZUK_LANG_US_EN) : localeSlot;
  // Both words are set before the load. If that fails, look-ups in the current language still
  // reach a valid slot and answer with built-in texts and a not-loaded status.
  StoreWord(&a->currentLanguage, slot);
  StoreWord(&a->secondLanguage, slot);
  const bool loaded = LoadSlot(status, a, slot, kSuffix[localeSlot], given);
  return loaded && status->usGenRC == 0 ? 1 : 0;
}

// A returned text does not imply success: the error branches set the status and still try the
// built-in text. The result is null when there is no such text or no storage for the copy.
char* GetResource(StatusBlock* status, uint32_t number, uint32_t language) {
  ZukStatusClear(status);
  if (CTABLE == nullptr) {
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, ZUK_CAT_NO_TABLE, 0, 0);
    return Builtin(number);
  }
  const CatalogueAnchor* a = Anchor();
  if (a == nullptr) {
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, ZUK_CAT_NO_ANCHOR, 0, 0);
    return Builtin(number);
  }
  const uint32_t slot = SlotOf(a, language);
  // The range test must come first, because Image indexes the array without checking.
  const cat::ImageView image = ValidSlot(slot) ? Image(a, slot) : cat::ImageView{nullptr, 0};
  if (image.data == nullptr) {
    ZukStatusSet(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, ZUK_CAT_NOT_LOADED, 0, 0);
    return Builtin(number);
  }
  std::string_view text;
  switch (cat::FindMessage(image, number, &text)) {
    case cat::Lookup::kFound:
      if (char* copy = CopyText(text.data(), text.size())) return copy;
      return Builtin(number);
    // A number outside the image's groups is not treated as an error, so the status stays clear.
    case cat::Lookup::kNoGroup:
      return Builtin(number);
    case cat::Lookup::kBadHeader:
      ZukStatusSet(status, ZUK_RC_ERROR, 8, ZUK_CAT_DAMAGED, number, language);
      return Builtin(number);
    case cat::Lookup::kBadEntry:
      ZukStatusSet(status, ZUK_RC_ERROR, 8, ZUK_CAT_NO_MESSAGE, number, language);
      return Builtin(number);
  }
  return nullptr;
}

// Compares five characters, so a longer name such as "JA_JP.UTF-8" also matches. Case matters, and
// an unrecognised or null name gives English.
uint32_t NamedSlot(const char* language) {
  if (language == nullptr) return ZUK_LANG_US_EN;
  if (std::strncmp(language, "JA_JP", 5) == 0) return ZUK_LANG_JA_JP;
  if (std::strncmp(language, "ZH_CN", 5) == 0) return ZUK_LANG_ZH_CN;
  if (std::strncmp(language, "ZH_TW", 5) == 0) return ZUK_LANG_ZH_TW;
  if (std::strncmp(language, "ZZ_ZZ", 5) == 0) return ZUK_LANG_ZZ_ZZ;
  return ZUK_LANG_US_EN;
}

char* FindMsg(StatusBlock* status, uint32_t number, const char* language) {
  uint32_t slot = NamedSlot(language);
  // English skips the loading step and uses whatever its slot holds, or the built-in text if that
  // is empty.
  if (slot != ZUK_LANG_US_EN && CTABLE != nullptr) {
    // Loading reports into its own status; the caller's status describes just the look-up that
    // follows.
    StatusBlock load;
    ZukStatusClear(&load);
    CatalogueAnchor* a = MakeAnchor(&load);
    if (a == nullptr || !LoadSlot(&load, a, slot, kSuffix[slot], RememberedDirectory(a, nullptr))) {
      char line[80];
      std::snprintf(line, sizeof line, "%sB500E RESOURCE ENVIRONMENT INITIALIZATION FAILED", "ZUK");
      StatusBlock ignored;
      VHConsole(&ignored, line);
      // After a failed load the message is still looked up, in the English slot, and the failure
      // shows on the console alone.
      slot = ZUK_LANG_US_EN;
    }
  }
  return GetResource(status, number, slot);
}

}  // namespace

extern "C" {

ZUK_API int IVResourceInit(StatusBlock* status, uint64_t unused, uint32_t language,
                           const char* directory) {
  (void)unused;
  StatusBlock local;
  if (status == nullptr) status = &local;
  // The string handling inside can throw, and an exception must not cross the C interface; it
  // becomes a storage error.
  try {
    return ResourceInit(status, language, directory);
  } catch (...) {
    ZukStatusSet(status, ZUK_RC_ERROR, 8, ZUK_SPCRC(ZUK_COMP_STORAGE, 1), 0, 0);
    return 0;
  }
}

ZUK_API char* VHGetResource(StatusBlock* status, uint32_t number, uint32_t language) {
  StatusBlock local;
  return GetResource(status != nullptr ? status : &local, number, language);
}

// The reverse direction: finds the number belonging to a message id. It has no status, so a
// missing anchor, an invalid slot and an unloaded image all give 0.
ZUK_API uint32_t VHGetResource2(void* unused, const char* key, uint64_t unused2, uint32_t slot) {
  (void)unused, (void)unused2;
  const CatalogueAnchor* a = Anchor();
  if (a == nullptr) return 0;
  const uint32_t s = SlotOf(a, slot);
  if (!ValidSlot(s)) return 0;
  const cat::ImageView image = Image(a, s);
  return image.data != nullptr ? cat::FindKey(image, key) : 0;
}

ZUK_API char* VHFindMsg(StatusBlock* status, uint64_t unused, uint32_t number,
                        const char* language) {
  (void)unused;
  StatusBlock local;
  try {
    return FindMsg(status != nullptr ? status : &local, number, language);
  } catch (...) {
    // An exception yields null without a built-in text, so callers have to expect null here as
    // well.
    return nullptr;
  }
}

}  // extern "C"
