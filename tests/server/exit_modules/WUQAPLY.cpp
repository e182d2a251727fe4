// A stand-in for the apply service's module: its presence tells the roles that the
// installation is more than change-data capture. Built into a directory of its own, which
// only the tests that want it put on the module search path.
extern "C" __attribute__((visibility("default"))) int ZukApplyStub(void) { return 1; }
