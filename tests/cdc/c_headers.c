/* The change-data headers are C headers: a C program includes them and checks the layouts
   that the C side sees. */
#include <stdio.h>

#include "zuk_cdc.h"
#include "zuk_dp.h"

int main(void) {
  int bad = 0;
  bad |= offsetof(CdcLink, state) != 8;
  bad |= offsetof(CdcSession, state) != 8;
  bad |= offsetof(CdcConversation, state) != 8;
  bad |= sizeof(CdcAnchor) != 2696;
  bad |= sizeof(DPMessageRecord) != 864;
  bad |= sizeof(DPArrayRecord) != 64056;
  bad |= offsetof(CaptureParameters, timeZone) != 20;
  bad |= ZukCdcControllerWord((const uint8_t*)0, 516) != 0;
  if (bad) puts("layout differs");
  return bad;
}
