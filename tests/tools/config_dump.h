// A readable dump of a configuration record: every setting with its keyword, the entries,
// server blocks, table names and publication records, one item a line. The password and the
// sign-on key are masked. Shared by the zukcfgdump tool and the configuration tests.
#pragma once

#include <string>

#include "zuk_config.h"

namespace zuktest {

std::string DumpConfig(const ConfigRecord* r);

}  // namespace zuktest
