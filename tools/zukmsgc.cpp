// zukmsgc: compiles a catalogue source into the catalogue file that the library loads.
// Usage: zukmsgc <source.txt> <output.cat>. The file is written beside its final name and
// renamed into place, so a failed run never leaves a half-written catalogue.
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/catalogue_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zukmsgc <source.txt> <output.cat>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "zukmsgc: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<zuk::catalogue::SourceMessage> source;
  std::string error;
  if (!zuk::catalogue::ParseSource(in, &source, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::vector<std::pair<uint32_t, std::string>> messages;
  messages.reserve(source.size());
  for (auto& m : source) messages.emplace_back(m.number, std::move(m.text));
  const std::vector<uint8_t> image = zuk::catalogue::BuildImage(messages);
  const std::string temp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "zukmsgc: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "zukmsgc: cannot rename %s to %s\n", temp.c_str(), argv[2]);
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
