// The fixture of the tests that reach into the driver: an environment and a connection made
// through the driver's own SQLAllocHandle, and a way to let the connection count as connected
// for the duration of a test.
#ifndef ZUK_TESTS_ODBC_CORE_FIXTURE_H
#define ZUK_TESTS_ODBC_CORE_FIXTURE_H

#include "odbc_test_support.h"

namespace zuk::odbc::test {

class CoreFixture : public OdbcFixture {
 protected:
  void TearDown() override {
    if (dbc_ != nullptr) DbcRecord()->h.state = 1;
    OdbcFixture::TearDown();
  }
  // What connecting leaves: state 3 and the server's option flags.
  void Connected(uint64_t serverOptionFlags = 0) {
    DbcRecord()->h.state = 3;
    DbcRecord()->serverOptionFlags = serverOptionFlags;
  }
  HandleHeader* Dbc() { return &DbcRecord()->h; }
};

}  // namespace zuk::odbc::test

#endif
