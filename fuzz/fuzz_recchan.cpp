// Fuzzes record channels over buffers whose contents come from outside: the input is a short
// program of operations. An add takes the next run of input bytes as a buffer (lent in a
// heap block of exactly its size, copied, or given in storage of its own) with the flags,
// counts, record length and offset the program names; records are then copied out by number
// and offset, described by their attributes and deleted from the front. Length words and a
// message's part-2 offset are the buffer's own bytes; every walk must stay inside them.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_message.h"
#include "zuk_recchan.h"
#include "zuk_storage.h"

using namespace zuk::fuzz;

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t half() { return static_cast<uint16_t>(byte() | byte() << 8); }
};

constexpr uint64_t kForms[] = {VR_FORM_MESSAGE, VR_FORM_PLAIN, VR_FORM_MESSAGE_WHOLE, 0x40};
constexpr uint64_t kLayouts[] = {VR_LAYOUT_ONE, VR_LAYOUT_RUN, 0};
constexpr uint64_t kLengths[] = {VR_LENGTH_FIXED, VR_LENGTH_PREFIXED, 0};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  usTraceLevel = 99;
  if (VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") != 1) broken("control table");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  RecordChannel* ch = VRopnChannel();
  if (ch == nullptr) return 0;
  std::vector<std::unique_ptr<Exact>> lent;  // kept until the channel is closed
  StatusBlock st;
  for (int op = 0; op < 32 && !in.empty(); ++op) {
    const uint8_t code = in.byte();
    switch (code % 4) {
      case 0: {  // add
        const uint8_t shape = in.byte();
        const uint64_t form = kForms[(shape >> 2) % 4];
        // The channel frees no given buffer of an unknown form: such a one is lent here.
        const uint64_t kind = form == 0x40 && shape % 3 == 1 ? VR_KIND_LENT : 1 + shape % 3;
        const uint64_t flags =
            kind | form | kLayouts[(shape >> 4) % 3] | kLengths[(shape >> 6) % 3];
        const uint64_t count = in.byte() % 8;
        const uint64_t recordLength = in.byte() % 64;
        const uint64_t offset = in.byte() % 32;
        const uint64_t first = in.byte() % 4 == 0 ? in.half() : 0;
        const size_t length = std::min<size_t>(in.half() % 512, in.n);
        if (length == 0) break;
        // A message buffer names its data by the part-2 offset in its own header: the
        // caller counts only the bytes behind it.
        uint64_t declared = length;
        if ((flags & VR_FORM_MASK) == VR_FORM_MESSAGE) {
          if (length < ZUK_MSG1_SIZE) break;
          uint32_t p2;
          std::memcpy(&p2, in.p + offsetof(MSG1, ulPart2Offset), 4);
          if (p2 >= length) break;
          declared = length - p2;
        }
        void* buffer = nullptr;
        if (kind == VR_KIND_GIVEN) {
          buffer = ASMemAlloc(&st, length);
          if (buffer == nullptr) break;
          std::memcpy(buffer, in.p, length);
        } else {
          lent.push_back(std::make_unique<Exact>(length));
          std::memcpy(lent.back()->p.get(), in.p, length);
          buffer = lent.back()->p.get();
        }
        in.p += length;
        in.n -= length;
        if (VRaddRecord(&st, ch, first, count, buffer, 0, declared, recordLength, offset, flags) !=
                1 &&
            kind == VR_KIND_GIVEN)
          ASMemFree(&st, buffer);  // refused: the buffer stays the caller's
        break;
      }
      case 1: {  // copy
        const uint64_t number = in.byte() % 16;
        const uint64_t from = in.byte() % 64;
        const uint64_t want = in.byte() % 64;
        uint64_t len = 0;
        if (VRatrChannel(&st, ch, number, VR_ATTR_LENGTH, &len, 8) != 1) len = 0;
        Exact out(want != 0 ? want : (len > (1u << 20) ? 1 : len));
        const uint64_t room = want != 0 ? want : len;
        if (want == 0 && len > (1u << 20)) break;
        const uint64_t got = VRcpyRecord(&st, ch, number, from, want, out.p.get());
        if (got > room) broken("a copy stays inside the destination it was given");
        break;
      }
      case 2: {  // attributes
        const uint64_t number = in.byte() % 16;
        uint64_t v = 0;
        VRatrChannel(&st, ch, number, 1 + in.byte() % 6, &v, 8);
        break;
      }
      case 3:
        VRdelRecord(&st, ch, in.byte() % 16);
        break;
    }
  }
  VRclsChannel(nullptr, ch);
  return 0;
}
