// Address-sanitizer settings of the Driver Manager tests. The manager unloads the driver, and
// with it the services library and its thread-local variables, when the last environment
// goes; the sanitizer's own record of dynamic thread-local blocks then still lists blocks
// that no longer exist, and its leak check at exit can fault reading them. Those blocks hold
// no pointers to heap memory, so the record is not kept.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
