// Fuzzes the argument decoders on host-form requests: AmArgsSqlda within SizeArgsSqlda,
// Am2ArgsSqlda within Size2ArgsSqlda over chains of argument blocks (the count from the
// last input byte), in plain and procedure-call requests alike.
#include "fuzz/fuzz_input.h"

using namespace zuk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exact body = hostBody(data, size);
  const uint32_t count = size != 0 ? 1 + data[size - 1] % 4 : 1;
  readArguments(body.p.get(), count);
  return 0;
}
