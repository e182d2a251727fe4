// A column repair exit of the tests: module and entry "ZUKCRX1". It answers as the caller text
// at 72 asks: "<return code> <reason> [LONG]" (LONG: an 80-character message without a
// terminator; otherwise a message only with a return code of 4 or more), and with a reason of
// 2 writes -1 over the replacement. Work word 1 counts the calls; work word 2 tells what the
// call found: 1 when return code, reason or message were not clear, 2 when the table name was
// blank, 4 when the field as found began with the byte 0x80.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) void ZUKCRX1(
    int16_t /*one*/, int16_t* /*area*/, int32_t* work1, int32_t* work2, int32_t /*kind*/,
    char* /*text40*/, char* text72, char* /*text136*/, char* /*sourceType*/, char* tableName,
    char* /*owner*/, char* /*columnName*/, char /*storedType*/, char /*signedColumn*/,
    int32_t /*fieldLength*/, uint8_t* field, int32_t /*sqlType*/, int32_t valueLength,
    int32_t /*precision*/, int32_t /*scale*/, uint8_t* replacement, char /*nullsFlag*/,
    int32_t /*recordCode*/, int32_t* returnCode, int32_t* reasonCode, char* message) {
  ++*work1;
  *work2 = 0;
  if (*returnCode != 0 || *reasonCode != 0 || message[0] != '\0') *work2 |= 1;
  if (tableName[0] == ' ') *work2 |= 2;
  if (field[0] == 0x80) *work2 |= 4;
  char ask[65];
  std::memcpy(ask, text72, 64);
  ask[64] = '\0';
  int rc = 0, reason = 0;
  char extra[16] = {};
  std::sscanf(ask, "%d %d %15s", &rc, &reason, extra);
  *returnCode = rc;
  *reasonCode = reason;
  if (std::strcmp(extra, "LONG") == 0) {
    std::memset(message, 'M', 80);
  } else if (rc >= 4) {
    std::snprintf(message, 80, "answer %d/%d", rc, reason);
  }
  if (reason == 2)
    for (int32_t i = 0; i < valueLength; ++i) replacement[i] = 0xFF;
}
