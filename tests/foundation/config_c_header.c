/* The configuration headers used from C: the record's offsets as a C compiler sees them, and a
   record built, read and freed from C. */
#include <stdio.h>
#include <string.h>

#include "zuk_cfga.h"
#include "zuk_config.h"
#include "zuk_storage.h"

int main(void) {
  int failures = 0;
  StatusBlock st;
  ConfigRecord* r = NULL;
  if (offsetof(ConfigRecord, nlCat) != 1768 || offsetof(ConfigRecord, entry) != 5960) failures++;
  if (offsetof(CFGA, bucket) != 152 || sizeof(SBIN) != 168) failures++;
  if (VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") != 1) return 1;
  if (IVCnfg3(&st, 4, NULL, NULL) != 1) failures++;
  r = ZukConfigAnchor() ? ZukConfigAnchor()->defaultRecord : NULL;
  if (r == NULL || r->traceLevel != 8 || strcmp(r->entry[0].sie.serviceName, "CNTL") != 0 ||
      r->entryCount != 4 || ZukCfgIsSet(r, ZUK_ORD_TRACE_LEVEL)) {
    failures++;
  }
  if (TVCnfg2(&st) != 1 || ZukConfigAnchor() != NULL) failures++;
  VHUnLoadVectorTable(&st, &CTABLE, NULL);
  if (failures != 0) printf("%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
