// SPDX-License-Identifier: MIT
// The font library keeps a cache for the life of the process, which the leak
// checker of the sanitizer build reports at exit; it is not ours to free.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
