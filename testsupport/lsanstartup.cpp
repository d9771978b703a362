// Part of every window test (linked with the driver). Under the sanitizer the shared libraries'
// own start-up allocations are not leak-checked: the toolkit keeps what it allocates while it
// initialises for the life of the process, and glib even drops one such block by design (its
// first table of quark names, replaced by a larger copy once a program has used 2048 quarks).
// The leak checker's "_dl_init" suppression says the same, but only a slow full stack on every
// allocation shows that frame; switching the checker off from before the libraries initialise
// until the program's own constructors run covers exactly those allocations, at no cost per
// allocation. Everything allocated later, by the test, the toolkit or our code, is checked.
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>

namespace {

// Runs before any shared library's initialisers (pre-initialisation functions of the program).
void StopLeakChecksWhileLibrariesStart() { __lsan_disable(); }
__attribute__((section(".preinit_array"), used)) void (*const stopLeakChecksWhileLibrariesStart)() =
    StopLeakChecksWhileLibrariesStart;

// Runs after every shared library has initialised, before the program's other constructors.
__attribute__((constructor(101))) void ResumeLeakChecks() { __lsan_enable(); }

} // namespace
#endif
