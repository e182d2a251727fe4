/* The transport headers used from C: the records compile as C with the offsets the modules
   rely on, and the routines link and answer from C. */
#include <stdio.h>
#include <string.h>

#include "zuk_tcmodule.h"
#include "zuk_transport.h"

int main(void) {
  int failures = 0;
  StatusBlock st;
  VcRequest r;
  memset(&r, 0, sizeof r);
  if (sizeof r != 800 || offsetof(VcRequest, ulSession) != 688) failures++;
  if (offsetof(SRV, slots) != 864 || sizeof(SES) != 696 || sizeof(TcEntryVector) != 88) failures++;
  if (Hash("AB", 257) != 114) failures++;
  if (vldtURL(&st, "TCP/host/70000", NULL, NULL, 0, NULL, 0, NULL) != 0 ||
      st.ulData[0] != ZUK_URL_PORT_RANGE)
    failures++;
  if (VCDeReg(&st, NULL) != 0 || st.SpcRC != ZUK_VC_MISSING(2)) failures++;
  if (ZukProtocolCode("lcl/CLILOG") != VC_PROTO_LOCAL) failures++;
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
