// Read by LeakSanitizer in the sanitizer build. The web view's font,
// JavaScript and D-Bus libraries keep caches and connections they never free
// before the process ends; those are theirs, not leaks of ours. Their stacks
// end inside the library, so each is named by its library alone.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so.1\n"
         "leak:libjavascriptcoregtk-4.1.so.0\n"
         "leak:libdbus-1.so.3\n";
}
