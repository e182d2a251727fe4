// zukcfgdump: shows the configuration record that a process would build, so that a setup can
// be checked by hand. With --file the configuration file is parsed as the driver does without
// a Driver Manager; otherwise the client registry is read (--server PATH: that server key),
// from the registry file that --registry names (else ZUK_REGISTRY or the default file).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/config_dump.h"
#include "zuk_cvt.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zukcfgdump --file CONFIG\n"
               "       zukcfgdump [--registry FILE] [--server KEY]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, server;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--file") == 0 && hasValue) {
      file = argv[++i];
    } else if (std::strcmp(argv[i], "--registry") == 0 && hasValue) {
      setenv("ZUK_REGISTRY", argv[++i], 1);
    } else if (std::strcmp(argv[i], "--server") == 0 && hasValue) {
      server = argv[++i];
    } else {
      return Usage();
    }
  }
  if (!file.empty() && !server.empty()) return Usage();
  StatusBlock st;
  if (VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") != 1) {
    std::fprintf(stderr, "zukcfgdump: no control table (SpcRC %08X)\n", st.SpcRC);
    return 1;
  }
  ConfigRecord* r = nullptr;
  int ok = 0;
  if (!file.empty()) {
    ok = IVCnfg2(&st, 32, &r, nullptr, file.c_str());
  } else if (!server.empty()) {
    ok = IVCnfg2(&st, 32, &r, nullptr, server.c_str());
  } else {
    ok = NTIVCnfg(&st, 32, &r, nullptr, nullptr);
  }
  if (ok != 1) {
    std::fprintf(stderr, "zukcfgdump: no configuration: RC(%d) SpcRC(%08X) line %u\n",
                 st.usGenRC, st.SpcRC, st.ulData[0]);
  } else {
    std::fputs(zuktest::DumpConfig(r).c_str(), stdout);
  }
  TVCnfg2(&st);
  VHUnLoadVectorTable(&st, &CTABLE, nullptr);
  return ok == 1 ? 0 : 1;
}
