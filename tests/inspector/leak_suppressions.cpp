// glibc's newlocale leaks its search path whenever LOCPATH is set, which these tests do to
// find the locales they compile. The leak is the C library's; tell LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:argz_add_sep\n";
}
