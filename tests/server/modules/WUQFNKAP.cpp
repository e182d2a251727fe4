// A stand-in apply module for targets in FENK files: every entry but ApplyFilterRestart,
// which FENK targets do not have.
#define ZUK_WITHOUT_FILTER_RESTART
#include "WUQHRBAP.cpp"
