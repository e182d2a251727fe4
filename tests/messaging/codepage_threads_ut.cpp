// One handle serves a connection's handler task and its fetch-ahead task at once: threads
// that decode and encode on the same handle (the direct paths share its pivot buffer, the
// bidirectional ones its object) all get their own right results.
#include <atomic>
#include <thread>
#include <vector>

#include "codepage_test_support.h"

namespace zuktest {
namespace {

using Threads = NlsTest;

TEST_F(Threads, ConversionsOnOneHandleDoNotMix) {
  struct Work {
    NlsHandle* h;
    Bytes server;  // a fixed server field
    Bytes client;  // its client form
  };
  std::vector<Work> work = {
      {Open(Kind::Utf8), {0xC1, 0x51, 0xC2}, {'A', 0xC3, 0xA9, 'B'}},
      {Open(Kind::Utf8), {0x81, 0x82, 0x83}, Bytes("abc")},
      {Open("IBM-424", "ibm-1255", 1, 0), {0x44, 0x43, 0x40, 0x42, 0x41},
       {0xE0, 0xE1, ' ', 0xE2, 0xE3}},
      {Open("IBM-424", "ibm-1255", 1, 0), {0xC1, 0x40, 0xC2}, Bytes("A B")},
  };
  work[1].h = work[0].h;  // two values on each of two handles
  work[3].h = work[2].h;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const Work& w = work[t];
      StatusBlock st;
      for (int i = 0; i < 2000; ++i) {
        uint8_t out[16];
        uint16_t truncated = 0;
        uint32_t written = 0;
        if (VHNLSDC(&st, w.h, w.server.data(), static_cast<uint16_t>(w.server.size()), out,
                    &truncated, static_cast<uint32_t>(w.client.size()), &written) != 1 ||
            Bytes(out, w.client.size()) != w.client) {
          ++wrong;
        }
        uint8_t back[16];
        if (VHNLSEncode(&st, w.h, w.client.data(), static_cast<uint16_t>(w.client.size()),
                        static_cast<uint16_t>(w.server.size()), 452, back, &truncated) != 1 ||
            Bytes(back, w.server.size()) != w.server) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace zuktest
