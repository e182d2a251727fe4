// Fuzzes AmCallRsltSqlda and SizeCallRsltSqlda on host-form row messages of procedure
// calls (entries of type 0 allowed), and the values of such a row copied with
// AFGetSqldaData into areas of exactly their declared room.
#include "fuzz/fuzz_input.h"

using namespace zuk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exact body = hostBody(data, size);
  shape(
      body.p.get(), SizeCallRsltSqlda,
      [](const uint8_t* b, uint8_t* a) { return AmCallRsltSqlda(b, reinterpret_cast<SQLDA*>(a)); },
      "AmCallRsltSqlda uses what SizeCallRsltSqlda gives");
  readValues(body.p.get(), data, size);
  return 0;
}
