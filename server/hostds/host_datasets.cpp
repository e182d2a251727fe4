// Host data sets over the file system: DCBOPEN names a directory below the current directory,
// PDSLOAD loads one member file of it whole (load-module members of DBD libraries as their
// text blocks, ACB members as they are) and converts the control-block image, and MSLACSIF
// reads a data set's attributes from the keyed-file catalogue "FENKCAT/fenkcat.txt".
// Data-set and member names never make a path of their own: only letters, digits, @, # and $
// (and '.' between the qualifiers of a data-set name) pass.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "server/hostds/host_images.h"
#include "zuk_files.h"
#include "zuk_hostds.h"
#include "zuk_storage.h"

namespace {

bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' ||
         c == '#' || c == '$';
}

// A data-set name: qualifiers of name characters joined by single dots.
bool DataSetName(const std::string& s) {
  if (s.empty() || s.size() > 44) return false;
  bool afterDot = true;
  for (char c : s) {
    if (c == '.') {
      if (afterDot) return false;
      afterDot = true;
    } else if (NameChar(c)) {
      afterDot = false;
    } else {
      return false;
    }
  }
  return !afterDot;
}

std::string TrimRight(const char* text, size_t max) {
  size_t n = strnlen(text, max);
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text, n);
}

void Fail(StatusBlock* s, uint16_t rc, uint16_t flags, uint32_t spc, uint32_t d0, uint32_t d1) {
  ZukStatusSet(s, rc, flags, spc, d0, d1);
}

// Reads exactly n bytes; false when the file has fewer.
bool ReadExact(LdFile* f, void* out, uint64_t n) {
  if (n == 0) return true;
  StatusBlock st;
  return LDfread(&st, out, 1, n, f) == n;
}

bool ReadHalf(LdFile* f, uint16_t* v) {
  uint8_t b[2];
  if (!ReadExact(f, b, 2)) return false;
  *v = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

// The text blocks of a load-module member, appended into the image; 0 at the end of the
// records, else the failure reason.
uint32_t LoadModuleText(LdFile* f, uint8_t* image, uint64_t capacity, uint64_t* text) {
  std::vector<uint8_t> scratch;
  auto skip = [&](uint64_t n) {
    scratch.resize(n);
    return ReadExact(f, scratch.data(), n);
  };
  for (;;) {
    uint8_t type;
    if (!ReadExact(f, &type, 1)) return 0;
    switch (type) {
      case 32: {
        uint16_t length;
        if (!skip(5)) return 3;
        if (!ReadHalf(f, &length) || !skip(length)) return 5;
        break;
      }
      case 128: {
        uint8_t n;
        if (!ReadExact(f, &n, 1)) return 6;
        if (n > 0 && !skip(n - 1u)) return 7;
        break;
      }
      case 1: case 3: case 14: case 15: {
        uint16_t l1, l2;
        if (!skip(3)) return 8;
        if (!ReadHalf(f, &l1)) return 9;
        if (!ReadHalf(f, &l2)) return 10;
        if (!skip(8)) return 11;
        if (!skip(l2)) return 12;
        if (l1 > 512) return 13;
        uint8_t list[512];
        if (!ReadExact(f, list, l1)) return 14;
        for (uint32_t i = 0; i + 4 <= l1; i += 4) {
          uint64_t n = (uint64_t{list[i + 2]} << 8) | list[i + 3];
          if (n > capacity - *text) return 15;  // more text than the file holds
          if (!ReadExact(f, image + *text, n)) return 15;
          *text += n;
        }
        break;
      }
      default:
        return 16;
    }
  }
}

}  // namespace

extern "C" {

ZUK_API char* DCBOPEN(StatusBlock* status, const char* name) {
  ZukStatusClear(status);
  std::string ds = name != nullptr ? TrimRight(name, 256) : std::string();
  if (!DataSetName(ds)) {
    Fail(status, ZUK_RC_ERROR, 0x0002, ZUK_SPCRC(ZUK_COMP_FILES, LD_RSN_NOT_FOUND), EINVAL, 0);
    return nullptr;
  }
  std::string dir = "./" + ds;
  if (LDfinfo(status, nullptr, dir.c_str()) != 0) return nullptr;
  std::string handle = dir + "/";
  StatusBlock st;
  auto* out = static_cast<char*>(ASMemAlloc(&st, handle.size() + 1));
  if (out == nullptr) {
    *status = st;
    return nullptr;
  }
  memcpy(out, handle.c_str(), handle.size() + 1);
  return out;
}

ZUK_API void DCBCLOSE(char* handle) {
  if (handle == nullptr) return;
  StatusBlock st;
  ASMemFree(&st, handle);
}

ZUK_API void* PDSLOAD(StatusBlock* status, const char* handle, PdsMember* member) {
  if (member == nullptr) {
    Fail(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, 4, 0, 0);
    return nullptr;
  }
  member->length = 0;
  member->image = nullptr;
  // The handle must be one DCBOPEN makes, and the member a plain name.
  std::string h = handle != nullptr ? std::string(handle, strnlen(handle, 256)) : std::string();
  std::string memberName = TrimRight(member->name, sizeof member->name);
  bool handleOk = h.size() > 3 && h.compare(0, 2, "./") == 0 && h.back() == '/' &&
                  DataSetName(h.substr(2, h.size() - 3));
  bool memberOk = !memberName.empty();
  for (char c : memberName) memberOk = memberOk && NameChar(c);
  std::string path = h + memberName;
  if (!handleOk || !memberOk || path.size() > 255) {
    Fail(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, 4, 0, 0);
    return nullptr;
  }

  StatusBlock st;
  LdFile* f = LDfopen(&st, path.c_str(), LD_OPEN_BINARY, 0, 0);
  if (f == nullptr) {
    Fail(status, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, 4, 0, 0);
    return nullptr;
  }
  auto fail = [&](uint16_t flags, uint32_t spc, uint32_t d0, void* image) -> void* {
    if (image != nullptr) ASMemFree(&st, image);
    LDfclose(&st, f);
    Fail(status, ZUK_RC_ERROR, flags, spc, d0, 0);
    return nullptr;
  };
  if (LDfseek(&st, f, 0, 2) != 0) return fail(ZUK_FLAGS_CLEARED, 0xFFFFFFFEu, 0, nullptr);
  int64_t length = LDftell(&st, f);
  if (length < 1) return fail(ZUK_FLAGS_CLEARED, 0xFFFFFFFDu, 0, nullptr);
  auto* image = static_cast<uint8_t*>(ASMemAlloc(&st, static_cast<uint64_t>(length)));
  if (image == nullptr) return fail(0, 0xFFFFFFFCu, static_cast<uint32_t>(length), nullptr);
  member->length = static_cast<uint64_t>(length);
  if (LDfseek(&st, f, 0, 0) != 0) return fail(ZUK_FLAGS_CLEARED, 0xFFFFFFFBu, 0, image);

  zuk::server::ImageResult converted{true, 0};
  if (path.find("DBDLIB") != std::string::npos) {
    uint64_t text = 0;
    uint32_t reason = LoadModuleText(f, image, member->length, &text);
    if (reason != 0) return fail(0, reason, static_cast<uint32_t>(text), image);
    converted = zuk::server::ConvertDbdImage(image, text);
  } else if (path.find("HRBACBA") != std::string::npos ||
             path.find("HRBACBB") != std::string::npos) {
    if (!ReadExact(f, image, member->length)) return fail(0, 17, 0, image);
    converted = zuk::server::ConvertAcbImage(image, member->length);
  } else {
    ASMemFree(&st, image);
    LDfclose(&st, f);
    return nullptr;
  }
  if (!converted.ok) {
    return fail(0, ZUK_PDS_IMAGE_BOUNDS, static_cast<uint32_t>(converted.offset), image);
  }
  LDfclose(&st, f);
  member->image = image;
  return image;
}

ZUK_API void PDSFREE(PdsMember* member) {
  if (member == nullptr || member->image == nullptr) return;
  StatusBlock st;
  ASMemFree(&st, member->image);
}

}  // extern "C"
