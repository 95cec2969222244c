// Hardens itself as the program's main does first of all, then faults as a bug of the
// program would: what a crash of the program leaves behind and how long it takes.
#include "utils/processguard.h"

#include <cstdio>

int main()
{
    if (const utils::Result<void> guarded = utils::DisableCoreDumps(); !guarded.ok())
        std::fprintf(stderr, "%s\n", guarded.error.toLocal8Bit().constData());
    // Volatile both: the compiler can neither see the pointer is null nor drop the write.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
