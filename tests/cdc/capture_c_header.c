/* The capture program's records are C records: a C program includes the header and checks
   the offsets the senders read. */
#include <stdio.h>

#include "zuk_capture.h"

int main(void) {
  int bad = 0;
  bad |= sizeof(SubscriptionRecord) != 792;
  bad |= offsetof(SubscriptionRecord, userId) != 274;
  bad |= offsetof(SubscriptionRecord, password) != 532;
  bad |= sizeof(SubscriptionContext) != 96;
  bad |= offsetof(SubscriptionStatistics, bytesSent) != 8;
  bad |= offsetof(ChangeWorkArea, repairExit) != 80;
  bad |= sizeof(ChangeHeader) != 328;
  bad |= offsetof(ChangePosition, position) != 16;
  bad |= sizeof(ChangePosition) != 192;
  bad |= sizeof(ChangeIdentity) != 96;
  bad |= offsetof(ChangeImages, nullIndicators) != 32;
  bad |= sizeof(ChangeImages) != 56;
  bad |= sizeof(CatalogColumn) != 720;
  bad |= offsetof(CatalogColumn, valueLengthMarker) != 364;
  bad |= sizeof(TableDescriptor) != 1512;
  bad |= sizeof(RecordFragment) != 16;
  bad |= offsetof(ChangeTableContext, fragments) != 16;
  bad |= CDC_REGISTRY_STARTED != 548;
  if (bad) puts("layout differs");
  return bad;
}
