// Read by LeakSanitizer in the sanitizer build. The web view's font and
// JavaScript libraries keep caches (font patterns, the script engine's
// allocator pages) that they never free before the process ends; those are
// theirs, not leaks of ours. Their stacks end inside the library (it is built
// without frame pointers), so each is named by its library alone.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so.1\n"
         "leak:libjavascriptcoregtk-4.1.so.0\n";
}
