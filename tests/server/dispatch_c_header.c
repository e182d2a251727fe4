/* The dispatcher's and the operator commands' headers used from C: the blocks as a C compiler
   lays them out have the sizes and offsets the library reads, and a C program can create a
   dispatcher, register an event and remove it again. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "zuk_cvt.h"
#include "zuk_dispatch.h"
#include "zuk_operator.h"

static uint16_t callback(StatusBlock* st, EVTB* e, struct TSK* t) {
  (void)st;
  (void)e;
  (void)t;
  return 1;
}

int main(void) {
  int failures = 0;
  StatusBlock st;
  DISP* d;
  EVTB* e = NULL;
  uint64_t sem = 0;
  if (sizeof(DISP) != 288 || sizeof(EVTB) != 208 || sizeof(D_HT) != 184 || sizeof(DSWE) != 136)
    failures++;
  if (offsetof(DISP, helpers) != 136 || offsetof(EVTB, completion) != 144) failures++;
  if (sizeof(ConnectionAnchor) != 48 || sizeof(StatementRecord) != 88) failures++;
  memset(&st, 0, sizeof st);
  if (!VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE")) return 1;
  d = createDispatcher(&st, NULL, 0, 10);
  if (d == NULL || memcmp(d->eye, "DISP", 4) != 0) return 1;
  if (!addEvent(&st, d, 0, callback, "C EVENT", &sem, 0, 0, 1, &e) || d->capacity != 5) failures++;
  d->stopCount = 1;
  if (!remEvent(&st, d, 0, &e) || e != NULL) failures++;
  if (!destroyDispatcher(&st, &d) || d != NULL) failures++;
  VHUnLoadVectorTable(&st, &CTABLE, NULL);
  if (failures != 0) printf("%d failures\n", failures);
  return failures != 0;
}
