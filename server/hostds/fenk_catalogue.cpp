// The keyed-file catalogue "FENKCAT/fenkcat.txt": lines of up to twelve comma-separated
// fields (the twelfth takes the rest of the line), the first two the data set's names, the
// others its attributes. MSLACSIF fills the 44-byte information block from the first line
// that names the data set, or the defaults when there is no catalogue.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "zuk_files.h"
#include "zuk_hostds.h"

namespace {

constexpr size_t kLineMax = 255;
constexpr size_t kFields = 12;
constexpr size_t kNameMax = 127;

void Defaults(FenkCatalogueInfo* info) {
  info->field3 = 1000;
  info->field4 = 0;
  info->field5 = 4;
  info->field6 = 'C';
  info->field7 = 'K';
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < kFields) {
    size_t comma = line.find(',', start);
    if (comma == std::string::npos) break;
    out.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  out.push_back(line.substr(start));
  out.resize(kFields);
  return out;
}

int64_t Decimal(const std::string& s) { return strtoll(s.c_str(), nullptr, 10); }

void Fill(FenkCatalogueInfo* info, const std::vector<std::string>& f) {
  info->field3 = static_cast<uint32_t>(Decimal(f[2]));
  info->field4 = static_cast<uint16_t>(Decimal(f[3]));
  info->field5 = static_cast<uint16_t>(Decimal(f[4]));
  info->field6 = f[5].empty() ? 0 : f[5][0];
  info->field7 = f[6].empty() ? 0 : f[6][0];
  info->field8 = f[7].empty() ? 0 : f[7][0];
  char c9 = f[8].empty() ? 0 : f[8][0];
  info->field9 = c9 >= '1' && c9 <= '3' ? static_cast<uint8_t>(c9 - '0') : ' ';
  info->field10 = static_cast<uint32_t>(Decimal(f[9]));
  info->field11 = !f[10].empty() && (f[10][0] == 'Y' || f[10][0] == 'y') ? 1 : 0;
  if (f[11].empty() || f[11][0] == ' ') {
    memset(info->field12, ' ', sizeof info->field12);
  } else {
    memcpy(info->field12, f[11].data(), std::min(f[11].size(), sizeof info->field12));
  }
}

bool Matches(const std::vector<std::string>& f, const std::string& name) {
  return strcasecmp(f[0].c_str(), name.c_str()) == 0 || strcasecmp(f[1].c_str(), name.c_str()) == 0;
}

}  // namespace

extern "C" {

ZUK_API int MSLACSIF(StatusBlock* status, const char* name, FenkCatalogueInfo* info) {
  if (status != nullptr) memset(status, 0, sizeof *status);
  if (info == nullptr) {
    ZukStatusSet(status, ZUK_RC_WARNING, 0, 20, 0, 0);
    return 0;
  }
  memset(info, 0, sizeof *info);
  StatusBlock own;
  LdFile* f = LDfopen(&own, ZUK_FENK_CATALOGUE, 0, 0, 0);
  if (f == nullptr) {
    Defaults(info);
    return 1;
  }
  std::string want;
  if (name != nullptr) {
    size_t n = strcspn(name, " ");
    want.assign(name, std::min(n, kNameMax));
  }
  // Lines end at any run of CR and LF; a line over 255 characters is cut there and the rest
  // of it skipped up to its end.
  bool found = false;
  std::string line;
  auto endLine = [&] {
    if (!line.empty() && line[0] != '*') {
      std::vector<std::string> fields = Fields(line);
      if (Matches(fields, want)) {
        Fill(info, fields);
        found = true;
      }
    }
    line.clear();
  };
  char buffer[2048];
  while (!found) {
    uint64_t got = LDfread(&own, buffer, 1, sizeof buffer, f);
    if (got == 0) break;
    for (uint64_t i = 0; i < got && !found; ++i) {
      char c = buffer[i];
      if (c == '\r' || c == '\n') {
        endLine();
      } else if (line.size() < kLineMax) {
        line.push_back(c);
      }
    }
  }
  if (!found) endLine();
  LDfclose(&own, f);
  if (!found) {
    ZukStatusSet(status, ZUK_RC_WARNING, 0, 20, 0, 0);
    return 0;
  }
  return 1;
}

}  // extern "C"
