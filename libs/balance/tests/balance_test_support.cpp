// Linked into every test program of the engine.

// The out-of-memory tests ask for blocks no machine has; under AddressSanitizer such a request
// must come back as a null pointer (as it does without the sanitizer) instead of ending the run.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
