// The eleven entries of ZUKLCL, the local transport module. Handing sessions between services
// (TCTake, TCGive) is not offered between tasks of one process.
#include "lcl_model.h"

ZUK_TRANSPORT_MODULE_ENTRIES(lcl)
