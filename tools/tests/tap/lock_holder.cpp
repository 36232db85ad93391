// Holds the capture area's lock of this build's test copy, as a producer
// stopped in the middle of a call would: says "locked" on standard error,
// then keeps the lock until its standard input closes. Every other process's
// call meanwhile waits out the library's lock time-out.
#include <cstdio>

#include "platform/platform.h"
#include "store/capture_area.h"

int main() {
    using namespace tamsel;
    if (!store::AttachArea() || !store::LockArea()) {
        std::fputs("lock failed\n", stderr);
        return 1;
    }
    std::fputs("locked\n", stderr);
    while (std::getchar() != EOF) {
    }
    store::UnlockArea();
    store::DetachArea();
    return 0;
}
