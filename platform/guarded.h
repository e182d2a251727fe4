// The boundary of an exported platform call: no C++ exception leaves the library; a failure
// inside (in practice only an exhausted heap) becomes the call's failure result.
#pragma once

#include <cxxabi.h>

namespace zuk::platform {

// The forced unwind of pthread_exit carries no exception object; binding the handler's
// reference to it is what the runtime expects, not a null dereference.
template <typename R, typename F>
__attribute__((no_sanitize("undefined"))) R guarded(R failure, F&& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;  // a thread ending itself must unwind through here
  } catch (...) {
    return failure;
  }
}

}  // namespace zuk::platform
