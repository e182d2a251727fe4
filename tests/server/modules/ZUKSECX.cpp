// A stand-in security exit whose entry bears its module's name: it keeps a copy of every
// parameter list it receives with the user id, name and text it was handed, and answers the
// code the test set.
#include <cstdint>
#include <cstring>

extern "C" {

struct ZukSecxCall {
  uint8_t list[176];
  char userId[8];
  char name[32];
  char text[1024];
  const char* textPointer;
};

static ZukSecxCall g_calls[16];
static int32_t g_count = 0;
static int32_t g_answer = 0;

__attribute__((visibility("default"))) void ZukSecxReset(int32_t answer) {
  g_count = 0;
  g_answer = answer;
}

__attribute__((visibility("default"))) int32_t ZukSecxCount(void) { return g_count; }

__attribute__((visibility("default"))) const ZukSecxCall* ZukSecxCallAt(int32_t i) {
  return i >= 0 && i < g_count ? &g_calls[i] : nullptr;
}

__attribute__((visibility("default"))) int32_t ZUKSECX(uint8_t* list) {
  if (g_count < 16) {
    ZukSecxCall& c = g_calls[g_count++];
    memcpy(c.list, list, sizeof c.list);
    const char* p = nullptr;
    memcpy(&p, list + 24, sizeof p);
    if (p != nullptr) memcpy(c.userId, p, sizeof c.userId);
    memcpy(&p, list + 32, sizeof p);
    if (p != nullptr) memcpy(c.name, p, sizeof c.name);
    memcpy(&p, list + 40, sizeof p);
    c.textPointer = p;
    memset(c.text, 0, sizeof c.text);
    if (p != nullptr) memcpy(c.text, p, strnlen(p, sizeof c.text));
  }
  return g_answer;
}

}  // extern "C"
