// Code-page conversion speed: EBCDIC (IBM-037, IBM-1047) to UTF-8 and back through the
// library's decoders and encoders on values of 1, 16 and 32 KiB, and 1 MiB texts through
// VHNLSESQL and CnvConvert, each against one direct ucnv_convertEx call and glibc's iconv
// on the same bytes in the same run. Bytes per second count the EBCDIC side.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <string>
#include <vector>

#include "zuk_codepage.h"
#include "zuk_cvt.h"

namespace {

constexpr uint64_t kTableSize = 64ull << 20;  // room for 1 MiB statement buffers

struct CodePage {
  const char* icu;    // ICU's name, also the library's server converter
  const char* iconv;  // glibc's name
  uint32_t ccsid;
};
const CodePage kPages[] = {{"IBM-037", "IBM037", 37}, {"IBM-1047", "IBM1047", 1047}};

// Client text: letters, digits, blanks and one accented letter in sixteen, so that UTF-8 is
// a little longer than EBCDIC. The value does not end in blanks.
std::string clientText(size_t characters) {
  static const char* const kPieces[] = {"Lorem ", "ipsum ", "dolor ", "s\xC3\xA9", "t ",
                                        "amet, ", "4711 ",  "QUERY "};
  std::string s;
  for (size_t i = 0; s.size() < characters * 17 / 16; ++i) s += kPieces[i % 8];
  // Cut at a character boundary near the wanted number of characters.
  size_t chars = 0, at = 0;
  while (at < s.size() && chars < characters) {
    at += (static_cast<unsigned char>(s[at]) >= 0xC0) ? 2 : 1;
    ++chars;
  }
  s.resize(at);
  if (s.back() == ' ') s.back() = 'x';
  return s;
}

struct Fixture {
  StatusBlock st{};
  PoolHeader* pool = nullptr;
  NlsHandle* handle[2] = {};
  UConverter* utf8 = nullptr;
  UConverter* ebcdic[2] = {};
  iconv_t toUtf8[2];
  iconv_t fromUtf8[2];

  Fixture() {
    VHLoadVectorTable(&st, &CTABLE, kTableSize, "CTABLE");
    pool = ZukControlPool();
    UErrorCode err = U_ZERO_ERROR;
    utf8 = ucnv_open("UTF-8", &err);
    for (int i = 0; i < 2; ++i) {
      handle[i] = VHNLSInit(&st, kPages[i].icu, "UTF-8", 0, 0, 0, 0, pool);
      ebcdic[i] = ucnv_open(kPages[i].icu, &err);
      toUtf8[i] = iconv_open("UTF-8", kPages[i].iconv);
      fromUtf8[i] = iconv_open(kPages[i].iconv, "UTF-8");
    }
  }
  static Fixture& get() {
    static Fixture f;
    return f;
  }
  // The server (EBCDIC) form of a client text, through ICU.
  std::string serverText(int page, const std::string& client) {
    std::string out(client.size() + 16, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_convert(kPages[page].icu, "UTF-8", out.data(),
                             static_cast<int32_t>(out.size()), client.data(),
                             static_cast<int32_t>(client.size()), &err);
    out.resize(static_cast<size_t>(n));
    return out;
  }
};

void directIcu(UConverter* to, UConverter* from, const std::string& src, std::vector<char>& dst,
               benchmark::State& state) {
  char* target = dst.data();
  const char* source = src.data();
  UErrorCode err = U_ZERO_ERROR;
  ucnv_convertEx(to, from, &target, dst.data() + dst.size(), &source, source + src.size(),
                 nullptr, nullptr, nullptr, nullptr, true, true, &err);
  if (U_FAILURE(err)) state.SkipWithError("ucnv_convertEx failed");
  benchmark::DoNotOptimize(target);
}

void glibcIconv(iconv_t cd, const std::string& src, std::vector<char>& dst,
                benchmark::State& state) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(src.data());
  size_t inLeft = src.size();
  char* out = dst.data();
  size_t outLeft = dst.size();
  if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
    state.SkipWithError("iconv failed");
  }
  benchmark::DoNotOptimize(out);
}

enum Way { kLibrary, kIcu, kIconv };

// EBCDIC value to UTF-8: VHNLSDC (a fixed CHAR value into a UTF-8 application buffer).
void ToUtf8(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const int page = static_cast<int>(state.range(0));
  const auto way = static_cast<Way>(state.range(2));
  const std::string server = f.serverText(page, clientText(static_cast<size_t>(state.range(1))));
  std::vector<char> dst(server.size() * 3);
  for (auto _ : state) {
    if (way == kLibrary) {
      uint16_t truncated = 0;
      uint32_t written = 0;
      if (VHNLSDC(&f.st, f.handle[page], server.data(), static_cast<uint16_t>(server.size()),
                  dst.data(), &truncated, static_cast<uint32_t>(dst.size()), &written) != 1) {
        state.SkipWithError("VHNLSDC failed");
      }
      benchmark::DoNotOptimize(written);
    } else if (way == kIcu) {
      directIcu(f.utf8, f.ebcdic[page], server, dst, state);
    } else {
      glibcIconv(f.toUtf8[page], server, dst, state);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * server.size()));
}

// UTF-8 value to EBCDIC: VHNLSEncode of a CHAR parameter.
void FromUtf8(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const int page = static_cast<int>(state.range(0));
  const auto way = static_cast<Way>(state.range(2));
  const std::string client = clientText(static_cast<size_t>(state.range(1)));
  const size_t serverSize = f.serverText(page, client).size();
  std::vector<char> dst(serverSize + 16);
  for (auto _ : state) {
    if (way == kLibrary) {
      uint16_t truncated = 0;
      if (VHNLSEncode(&f.st, f.handle[page], client.data(), static_cast<uint16_t>(client.size()),
                      static_cast<uint16_t>(serverSize), 452, dst.data(), &truncated) != 1) {
        state.SkipWithError("VHNLSEncode failed");
      }
      benchmark::DoNotOptimize(truncated);
    } else if (way == kIcu) {
      directIcu(f.ebcdic[page], f.utf8, client, dst, state);
    } else {
      glibcIconv(f.fromUtf8[page], client, dst, state);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * serverSize));
}

// 1 MiB statement text, UTF-8 to EBCDIC: VHNLSESQL (a new pool buffer every time).
void Sql1MiB(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const int page = static_cast<int>(state.range(0));
  const auto way = static_cast<Way>(state.range(1));
  const std::string client = clientText(1 << 20);
  const size_t serverSize = f.serverText(page, client).size();
  std::vector<char> dst(serverSize + 16);
  for (auto _ : state) {
    if (way == kLibrary) {
      uint16_t longForm = 0;
      void* out = VHNLSESQL(&f.st, f.handle[page], client.data(), client.size(), &longForm);
      if (out == nullptr) state.SkipWithError("VHNLSESQL failed");
      benchmark::DoNotOptimize(out);
      ASPoolFree(&f.st, f.pool, out);
    } else if (way == kIcu) {
      directIcu(f.ebcdic[page], f.utf8, client, dst, state);
    } else {
      glibcIconv(f.fromUtf8[page], client, dst, state);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * serverSize));
}

// 1 MiB of EBCDIC to UTF-8 through the front end's pair.
void Cnv1MiB(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const int page = static_cast<int>(state.range(0));
  const auto way = static_cast<Way>(state.range(1));
  const std::string server = f.serverText(page, clientText(1 << 20));
  std::vector<char> dst(server.size() * 3);
  NlsHandle* pair = nullptr;
  if (CnvInit(&f.st, nullptr, &pair, kPages[page].ccsid, 1208, 99) != 1) {
    state.SkipWithError("CnvInit failed");
    return;
  }
  for (auto _ : state) {
    if (way == kLibrary) {
      uint64_t written = 0;
      if (CnvConvert(&f.st, nullptr, &pair, server.data(), server.size(), dst.data(), dst.size(),
                     &written, 99) != 1) {
        state.SkipWithError("CnvConvert failed");
      }
      benchmark::DoNotOptimize(written);
    } else if (way == kIcu) {
      directIcu(f.utf8, f.ebcdic[page], server, dst, state);
    } else {
      glibcIconv(f.toUtf8[page], server, dst, state);
    }
  }
  CnvTerm(&f.st, nullptr, &pair, 99);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * server.size()));
}

void valueArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"cp1047", "chars", "way"});
  for (int page : {0, 1}) {
    for (int size : {1024, 16384, 32768}) {
      for (int way : {kLibrary, kIcu, kIconv}) b->Args({page, size, way});
    }
  }
}

void textArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"cp1047", "way"});
  for (int page : {0, 1}) {
    for (int way : {kLibrary, kIcu, kIconv}) b->Args({page, way});
  }
}

}  // namespace

BENCHMARK(ToUtf8)->Apply(valueArgs);
BENCHMARK(FromUtf8)->Apply(valueArgs);
BENCHMARK(Sql1MiB)->Apply(textArgs);
BENCHMARK(Cnv1MiB)->Apply(textArgs);

BENCHMARK_MAIN();
