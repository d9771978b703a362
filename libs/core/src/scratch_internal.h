// Internal to vantelo-core: scratch memory of the adjustment passes (freed with std::free). The
// tests replace the allocator to make a chosen allocation fail.
#pragma once
#include <cstddef>

void *vl_scratch_alloc(size_t bytes);
void vl_set_scratch_allocator(void *(*alloc)(size_t));  // nullptr restores std::malloc
