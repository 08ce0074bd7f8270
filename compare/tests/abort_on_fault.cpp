// A fault that the sanitizers find ends the sanitized opcost-compare with SIGABRT, as no
// run of it ends otherwise: their own exit status, 1, is the one that the tests expect of
// every run that fails, so a fault on such a path would pass unseen.
extern "C" const char* __asan_default_options() { return "abort_on_error=1"; }
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1"; }
