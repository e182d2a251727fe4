/* The message, message API, translation and code-page headers used from C: offsets seen by a
   C compiler agree with the wire, and the exported tables, codecs and allocation link and work
   from C. */
#include <stdio.h>
#include <string.h>

#include "zuk_codepage.h"
#include "zuk_cvt.h"
#include "zuk_message.h"
#include "zuk_msgapi.h"
#include "zuk_sqlcodec.h"
#include "zuk_xlate.h"

int main(void) {
  int failures = 0;
  MSG1 m;
  memset(&m, 0, sizeof m);
  m.ulTotalLength = ZUK_MSG1_SIZE;
  memcpy(m.cEyeCatcher, "MSG1", 4);
  m.ulVersion = ZUK_MSG1_VERSION;
  m.ulMessageClass = MC_DATA;
  if (VMEncode(NULL, &m, VMK_MSG1) != 1) failures++;
  {
    const unsigned char* p = (const unsigned char*)&m;
    if (p[3] != 0x04 || p[2] != 0x01 || p[4] != 0xD4 || p[35] != 64) failures++;
  }
  if (VMDecode(NULL, &m, VMK_MSG1) != 1 || m.ulTotalLength != 260) failures++;
  if (rDefHtoNTable['A'] != 0xC1 || rDefNtoHTable[0xC1] != 'A') failures++;
  if (offsetof(BND1, status) != 136 || offsetof(CSF1, status) != 28) failures++;
  {
    /* A header-only body to the wire and back; the SQLDA entry layout seen from C. */
    unsigned char body[ZUK_AM_HEADER];
    memset(body, 0, sizeof body);
    body[0] = ZUK_AM_HEADER_TOTAL;
    if (AmtoNet(body, body) != 0 || body[3] != ZUK_AM_HEADER_TOTAL) failures++;
    if (AmtoLoc(body, body, 1, sizeof body) != 1 || body[0] != ZUK_AM_HEADER_TOTAL) failures++;
    if (sizeof(SQLVAR) != 56 || offsetof(SQLVAR, sqlname) != 24) failures++;
  }
  if (offsetof(NlsHandle, flags) != 176 || ZukNlsFlagsForNames("ibm-930", "UTF-8") != 0x1E) {
    failures++;
  }
  {
    StatusBlock st;
    MSG1* fresh;
    if (VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") != 1) failures++;
    fresh = VMAlloc(&st, 8, 2);
    if (fresh == NULL || fresh->ulTotalLength != 270 || fresh->ulPart2Offset != 268) failures++;
    if (VMFree(&st, fresh) != 1) failures++;
    VHUnLoadVectorTable(&st, &CTABLE, NULL);
  }
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
