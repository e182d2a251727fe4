/* The rule codec header is a C header: a C program includes it and checks the layouts that
   the C side sees. */
#include <stdio.h>

#include "zuk_rulecodec.h"

int main(void) {
  int bad = 0;
  bad |= sizeof(RlHdr) != 160;
  bad |= offsetof(RlHdr, image1Offset) != 120;
  bad |= sizeof(ECAHdr) != 136;
  bad |= sizeof(Cluster) != 32;
  bad |= sizeof(RepMsg) != 96;
  bad |= offsetof(ReplAdminMessage, tail) != 172;
  bad |= offsetof(ExtMetaData, flag) != 76;
  if (bad) puts("layout differs");
  return bad;
}
