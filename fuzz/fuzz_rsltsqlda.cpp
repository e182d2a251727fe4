// Fuzzes AmRsltSqlda and SizeRsltSqlda (with the SQLDA2 form and AmRowValue) on host-form
// row messages: the builder must fit exactly the storage its size function asks for.
#include "fuzz/fuzz_input.h"

using namespace zuk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exact body = hostBody(data, size);
  readResults(body.p.get());
  return 0;
}
