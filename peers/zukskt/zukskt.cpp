// The eleven entries of ZUKSKT, the TCP transport module. Handing sessions between services
// (TCTake, TCGive) is not offered.
#include "skt_model.h"

ZUK_TRANSPORT_MODULE_ENTRIES(skt)
