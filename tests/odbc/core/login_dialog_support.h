// Small helpers of the login dialog tests: building the three values and checking them.
#ifndef ZUK_TESTS_ODBC_CORE_LOGIN_DIALOG_SUPPORT_H
#define ZUK_TESTS_ODBC_CORE_LOGIN_DIALOG_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "odbc/login_dialog/login_dialog_rules.h"

namespace zuk::odbc::test {

inline LoginDialogValues Values(std::string dsn, std::string uid, std::string pwd) {
  LoginDialogValues v;
  v.dataSource = std::move(dsn);
  v.userId = std::move(uid);
  v.password.Assign(pwd);
  return v;
}

inline void ExpectValues(const LoginDialogValues& v, const std::string& dsn, const std::string& uid,
                         const std::string& pwd) {
  EXPECT_EQ(v.dataSource, dsn);
  EXPECT_EQ(v.userId, uid);
  EXPECT_EQ(std::string(v.password.View()), pwd);
}

}  // namespace zuk::odbc::test

#endif
