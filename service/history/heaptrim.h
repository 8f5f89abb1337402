#pragma once
#include <cstdlib> // defines __GLIBC__ where it applies
#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Gives the heap's free memory back to the system. The history's columns run to tens of
// megabytes; once freed, glibc keeps them in the process unless asked.
inline void returnFreedHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
