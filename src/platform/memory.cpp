#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kvl::platform {

void limit_allocator_retention() {
#if defined(__GLIBC__)
  // A fixed threshold also stops glibc from raising it after each large free, which is what
  // lets answers of tens of megabytes move into the heap and stay there.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  // Every arena, those of the task threads included: without it the idle program kept about
  // a gigabyte after 150 large answers.
  malloc_trim(0);
#endif
}

}  // namespace kvl::platform
