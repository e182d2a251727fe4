/* LoggerConfig: the log task's configuration block. A server program lays it out at the start
   of its log service definition's parameter area; in client mode the task builds the same
   block itself from the service-info entry, the configuration record and the parameter text. */
#ifndef ZUK_LOGGER_H
#define ZUK_LOGGER_H

#include "zuk_servicedef.h"

ZUK_BEGIN_DECLS

#define ZUK_LOGGER_STREAM_NAME 26u
#define ZUK_LOGGER_LISTEN_ADDRESS 32u

typedef struct LoggerConfig {
  uint32_t sieWord[4];        /* 0: the first four numbers of the service-info entry (the 4th
                                 is the session count), low 32 bits */
  uint32_t logLevel;          /* 16: low 16 bits: the log buffer's level */
  uint32_t sieWord8;          /* 20 */
  uint32_t sieWord9;          /* 24 */
  uint32_t configSetting[2];  /* 28: two numbers of the configuration record */
  char configText[64];        /* 36: the configuration record's space-allocation text */
  uint8_t reserved100[416];   /* 100 */
  uint32_t logBufferSize;     /* 516: bytes */
  uint16_t display;           /* 520: nonzero writes every record to standard error */
  char streamName[ZUK_LOGGER_STREAM_NAME]; /* 522: the log buffer's stream; empty: the file */
  char listenAddress[ZUK_LOGGER_LISTEN_ADDRESS]; /* 548: empty: "lcl/" + service name */
  uint16_t eventLevel;        /* 580: events below it get no console text */
  uint16_t pad582;
  uint32_t eventBufferSize;   /* 584: bytes; 0 is raised to 32000 */
  char eventLog[ZUK_LOGGER_STREAM_NAME]; /* 588: the event buffer's stream */
  uint8_t pad614[6];          /* 614 */
} LoggerConfig;

ZUK_STATIC_ASSERT(offsetof(LoggerConfig, sieWord) == 0, "LoggerConfig service-info words");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, logLevel) == 16, "LoggerConfig log level");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, sieWord8) == 20, "LoggerConfig 8th word");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, sieWord9) == 24, "LoggerConfig 9th word");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, configSetting) == 28, "LoggerConfig settings");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, configText) == 36, "LoggerConfig text setting");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, logBufferSize) == 516, "LoggerConfig buffer size");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, display) == 520, "LoggerConfig DISPLAY");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, streamName) == 522, "LoggerConfig STREAMNAME");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, listenAddress) == 548, "LoggerConfig listen address");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, eventLevel) == 580, "LoggerConfig event level");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, eventBufferSize) == 584, "LoggerConfig event size");
ZUK_STATIC_ASSERT(offsetof(LoggerConfig, eventLog) == 588, "LoggerConfig EVENTLOG");
ZUK_STATIC_ASSERT(sizeof(LoggerConfig) == 620, "LoggerConfig is 620 bytes");
ZUK_STATIC_ASSERT(sizeof(LoggerConfig) <= ZUK_SERVICE_PARAMETERS_SIZE,
                  "LoggerConfig fits the parameter area");

/* The logger configuration inside a log service's definition. */
static inline LoggerConfig* ZukLoggerConfig(ServiceDefinition* def) {
  return (LoggerConfig*)(void*)def->parameters;
}

ZUK_END_DECLS

#endif
