// The terminate handler of the static scheduler. libstdc++'s default one names the type of the
// escaping exception through the demangler, which a static link would carry for that message
// alone; this one writes the same lines with the exception's what() and without its type name.
// Defining it here keeps the library's version, and the demangler, out of the link.
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  static bool terminating = false;  // a throw from what() must not come back here
  if (!terminating) {
    terminating = true;
    if (const std::exception_ptr current = std::current_exception()) {
      std::fputs("terminate called after throwing an exception\n", stderr);
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "  what():  %s\n", e.what());
      } catch (...) {
      }
    } else {
      std::fputs("terminate called without an active exception\n", stderr);
    }
  }
  std::abort();
}

}  // namespace __gnu_cxx
