/* The logger configuration read from C: the block inside a service definition's parameter
   area, at the offsets a server program lays out. */
#include <stdio.h>
#include <string.h>

#include "zuk_logger.h"

int main(void) {
  static ServiceDefinition def;
  LoggerConfig* c = ZukLoggerConfig(&def);
  c->logBufferSize = 65536;
  memcpy(c->listenAddress, "lcl/LOGSVC", 10);
  c->eventLevel = 4;
  unsigned int size = 0;
  memcpy(&size, def.parameters + 516, sizeof size);
  if (size != 65536 || memcmp(def.parameters + 548, "lcl/LOGSVC", 10) != 0 ||
      def.parameters[580] != 4) {
    printf("LoggerConfig offsets differ from the parameter area's\n");
    return 1;
  }
  return 0;
}
