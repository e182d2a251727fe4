// Fuzzes the host data-set members: the input's first byte picks the library (a DBD library,
// either ACB library, or the keyed-file catalogue), the rest is the member file (or the
// catalogue text), which PDSLOAD loads and converts (or MSLACSIF reads). Every offset and
// count in a member comes from the file; a load either fails with a status or hands out an
// image of the member's length.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "zuk_cvt.h"
#include "zuk_hostds.h"

using namespace zuk::fuzz;

namespace {

const char* const kLibraries[] = {"DBDLIB", "HRBACBA", "SYS1.HRBACBB"};

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) broken("a scratch file opens");
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  if (VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") != 1) broken("control table");
  static std::string dir = "/tmp/zuk_fuzz_hostds_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  if (chdir(dir.c_str()) != 0) broken("the scratch directory");
  for (const char* lib : kLibraries) mkdir(lib, 0700);
  mkdir("FENKCAT", 0700);
  std::atexit([] { std::system(("rm -rf " + dir).c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t pick = data[0] % 4;
  StatusBlock st;
  if (pick == 3) {
    WriteFile("FENKCAT/fenkcat.txt", data + 1, size - 1);
    FenkCatalogueInfo info;
    std::string name(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 12));
    name = name.substr(0, name.find_first_of(",\r\n"));
    MSLACSIF(&st, name.c_str(), &info);
    if (info.zero43 != 0) broken("the last byte of the block stays 0");
    return 0;
  }
  std::string path = std::string(kLibraries[pick]) + "/MEMBER";
  WriteFile(path, data + 1, size - 1);
  char* handle = DCBOPEN(&st, kLibraries[pick]);
  if (handle == nullptr) broken("the library opens");
  PdsMember m;
  std::memset(&m, 0, sizeof m);
  std::memcpy(m.name, "MEMBER  ", 8);
  void* image = PDSLOAD(&st, handle, &m);
  if (image != nullptr) {
    if (m.image != image || m.length != size - 1) broken("a loaded member reports its length");
    PDSFREE(&m);
  } else if (st.usGenRC == 0 && size > 1) {
    broken("a failed load sets the status");
  }
  DCBCLOSE(handle);
  return 0;
}
