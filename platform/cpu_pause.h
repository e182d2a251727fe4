// The processor's spin-wait hint, used between the tries of every busy wait so that a waiting
// core leaves its sibling the pipeline and the bus.
#pragma once

namespace zuk::platform {

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace zuk::platform
