// A stand-in AVA exit: its entry "ZUKSX03" keeps a copy of every parameter list it receives
// (and the text each one points to) and answers the code the test set. At creation it sets
// its work pointer to a block whose word at 64 holds the SQL event's answer.
#include <cstdint>
#include <cstring>

extern "C" {

struct ZukAvaxCall {
  uint8_t list[88];
  char text[128];
};

static ZukAvaxCall g_calls[64];
static int32_t g_count = 0;
static int32_t g_answer = 0;
static uint64_t g_work[16];

__attribute__((visibility("default"))) void ZukAvaxReset(int32_t answer, uint64_t sqlAnswer) {
  g_count = 0;
  g_answer = answer;
  memset(g_work, 0, sizeof g_work);
  g_work[8] = sqlAnswer;  // offset 64
}

__attribute__((visibility("default"))) int32_t ZukAvaxCount(void) { return g_count; }

__attribute__((visibility("default"))) const ZukAvaxCall* ZukAvaxCallAt(int32_t i) {
  return i >= 0 && i < g_count ? &g_calls[i] : nullptr;
}

__attribute__((visibility("default"))) int32_t ZUKSX03(uint8_t* list) {
  if (g_count < 64) {
    ZukAvaxCall& c = g_calls[g_count++];
    memcpy(c.list, list, sizeof c.list);
    memset(c.text, 0, sizeof c.text);
    const char* text = nullptr;
    uint32_t length = 0;
    uint32_t event = 0;
    memcpy(&text, list + 64, sizeof text);
    memcpy(&length, list + 72, sizeof length);
    memcpy(&event, list + 32, sizeof event);
    if (text != nullptr && event != 3) memcpy(c.text, text, length < 127 ? length : 127);
  }
  uint16_t function = 0;
  memcpy(&function, list + 80, sizeof function);
  if (function == 0) {
    void* work = g_work;
    memcpy(list + 8, &work, sizeof work);
  }
  return g_answer;
}

}  // extern "C"
