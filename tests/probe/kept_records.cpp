// The records that pop unlinks stay allocated on purpose, so the sanitized programs tell
// LeakSanitizer about those, allocated by push, and nothing else.
extern "C" const char* __lsan_default_suppressions() { return "leak:^push(\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
