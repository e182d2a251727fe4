// Shared by the fuzz targets: bodies in exactly sized heap buffers (so that any read or
// write past the bytes held is caught by the address sanitizer), and the decoders of
// host-form bodies run the way a receiver runs them, with their size contracts asserted; the
// scratch files of the targets that read files.
#ifndef ZUK_FUZZ_INPUT_H
#define ZUK_FUZZ_INPUT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "zuk_sqlcodec.h"

namespace zuk::fuzz {

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

// The name of a scratch file of this process for the inputs of a target that reads files;
// the file is removed when the run ends.
inline std::string scratchFile(const char* stem) {
  static std::string name;
  name = "/tmp/zuk_fuzz_" + std::string(stem) + "_" + std::to_string(getpid());
  std::atexit([] { std::remove(name.c_str()); });
  return name;
}

// size bytes (at least 1) on the heap, aligned for the records built in them.
struct Buffer {
  std::unique_ptr<uint64_t[]> words;
  size_t size;
  explicit Buffer(size_t n) : words(new uint64_t[n / 8 + 1]), size(n) {}
  Buffer(const uint8_t* data, size_t n) : Buffer(n) {
    if (n != 0) std::memcpy(bytes(), data, n);
  }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.get()); }
};

// Exactly `size` bytes, so that the sanitizer sees the end of the storage.
struct Exact {
  std::unique_ptr<uint8_t[]> p;
  explicit Exact(uint64_t n) : p(new uint8_t[n == 0 ? 1 : n]) {
    std::memset(p.get(), 0xA5, n == 0 ? 1 : n);
  }
};

// The input as a host-form body whose total length covers exactly the bytes given (a body
// holds at least its total length word: shorter inputs become that word alone).
inline Exact hostBody(const uint8_t* data, size_t size) {
  if (size < 4) {
    Exact empty(4);
    std::memset(empty.p.get(), 0, 4);
    return empty;
  }
  Exact b(size);
  if (size != 0) std::memcpy(b.p.get(), data, size);
  if (size >= 4) {
    const uint32_t total = static_cast<uint32_t>(size - 4);
    std::memcpy(b.p.get(), &total, 4);
  }
  return b;
}

// A result SQLDA of exactly the size its size function asks for; the builder must use it all.
template <typename Sized, typename Build>
void shape(const uint8_t* body, Sized sizeOf, Build build, const char* what) {
  const uint64_t size = sizeOf(body);
  if (size == 0 || size > (1u << 26)) return;
  Exact area(size);
  // Records with pointers need their alignment: the heap block of operator new has it.
  if (build(body, area.p.get()) != size) broken(what);
}

inline void readResults(const uint8_t* body) {
  shape(
      body, SizeRsltSqlda,
      [](const uint8_t* b, uint8_t* a) { return AmRsltSqlda(b, reinterpret_cast<SQLDA*>(a)); },
      "AmRsltSqlda uses what SizeRsltSqlda gives");
  shape(
      body, SizeCallRsltSqlda,
      [](const uint8_t* b, uint8_t* a) { return AmCallRsltSqlda(b, reinterpret_cast<SQLDA*>(a)); },
      "AmCallRsltSqlda uses what SizeCallRsltSqlda gives");
  shape(
      body, Size2RsltSqlda,
      [](const uint8_t* b, uint8_t* a) { return Am2RsltSqlda(b, reinterpret_cast<SQLDA2*>(a)); },
      "Am2RsltSqlda uses what Size2RsltSqlda gives");
  AmRowEntry e;
  for (uint32_t i = 0; i < 64 && AmRowValue(body, i, &e) == 1; ++i) {
    volatile uint8_t sink = 0;
    for (uint32_t k = 0; k < e.extent; ++k) sink = sink ^ e.value[k];
  }
}

inline void readArguments(const uint8_t* body, uint32_t count) {
  uint64_t size = SizeArgsSqlda(body, 1);
  if (size != 0 && size < (1u << 26)) {
    Exact area(size);
    if (AmArgsSqlda(body, reinterpret_cast<SQLDA*>(area.p.get())) > size)
      broken("AmArgsSqlda stays within SizeArgsSqlda");
  }
  size = Size2ArgsSqlda(body, count);
  if (size != 0 && size < (1u << 26)) {
    Exact area(size);
    Am2ArgsSqlda(body, area.p.get(), count);
  }
}

// Values into an SQLDA whose areas have exactly the room their declared lengths give.
inline void readValues(const uint8_t* body, const uint8_t* declared, size_t n) {
  const uint16_t sqln = static_cast<uint16_t>(n > 16 ? 16 : n);
  Exact da(ZUK_SQLDA_SIZE(sqln ? sqln : 1));
  auto* sqlda = reinterpret_cast<SQLDA*>(da.p.get());
  std::memset(sqlda, 0, ZUK_SQLDA_SIZE(sqln ? sqln : 1));
  sqlda->sqln = sqln;
  std::unique_ptr<Exact> areas[16];
  int16_t indicators[16];
  uint16_t lengths[16];
  for (uint16_t i = 0; i < sqln; ++i) {
    const uint16_t len = lengths[i] = declared[i] % 48;
    // The largest room any type takes for this declared length: a varying graphic value.
    areas[i] = std::make_unique<Exact>(2u * len + 2 < 8 ? 8 : 2u * len + 2);
    sqlda->sqlvar[i].sqllen = len;
    sqlda->sqlvar[i].sqldata = areas[i]->p.get();
    sqlda->sqlvar[i].sqlind = &indicators[i];
  }
  AFDataItem target{ZUK_AF_SQLDA_MODE, 0, 0, sqlda, nullptr};
  StatusBlock st;
  AFGetSqldaData(&st, body, 23, 1, &target);
  // Item mode over the same declared lengths (the SQLDA's own were rewritten by the call).
  AFDataItem items[16];
  for (uint16_t i = 0; i < sqln; ++i)
    items[i] = AFDataItem{1, lengths[i], 0, areas[i]->p.get(), &indicators[i]};
  if (sqln != 0) AFGetSqldaData(&st, body, 23, sqln, items);
}

inline void describe(const uint8_t* body, uint16_t sqln) {
  Exact da(ZUK_SQLDA_SIZE(sqln ? sqln : 1));
  std::memset(da.p.get(), 0, ZUK_SQLDA_SIZE(sqln ? sqln : 1));
  auto* sqlda = reinterpret_cast<SQLDA*>(da.p.get());
  sqlda->sqln = sqln;
  AFDataItem target{ZUK_AF_SQLDA_MODE, 0, 0, sqlda, nullptr};
  StatusBlock st;
  AFGetSqldaData(&st, body, 18, 1, &target);
}

}  // namespace zuk::fuzz

#endif
