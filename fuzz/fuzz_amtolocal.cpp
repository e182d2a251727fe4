// Fuzzes the reception of a reply or request body from the wire: AmtoLocal in place and
// AmtoLoc into a second buffer, each given exactly the bytes held. A refused body must come
// back unchanged; an accepted one is then read by the decoders of host-form bodies.
#include "fuzz/fuzz_input.h"

using namespace zuk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exact body(size);
  if (size != 0) std::memcpy(body.p.get(), data, size);
  StatusBlock st{};
  if (AmtoLocal(&st, nullptr, body.p.get(), size) == 1) {
    readResults(body.p.get());
    readValues(body.p.get(), data, size);
    describe(body.p.get(), 4);
  } else if (size != 0 && std::memcmp(body.p.get(), data, size) != 0) {
    broken("a refused body is left unchanged");
  }

  const uint64_t blocks = size != 0 ? 1 + data[size - 1] % 3 : 1;
  Exact local(size);
  if (AmtoLoc(local.p.get(), data, blocks, size) == 1) {
    readArguments(local.p.get(), static_cast<uint32_t>(blocks));
    // Back to network form, into a buffer of exactly the body's own extent.
    uint32_t total;
    std::memcpy(&total, local.p.get(), 4);
    Exact net(uint64_t{total} + 4);
    AmtoNet(net.p.get(), local.p.get());
  }
  return 0;
}
