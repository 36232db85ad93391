/*
 * Lets a test share memory with the processes it starts: one function makes a memfd and publishes
 * its descriptor number in the environment, the other reads that number back and maps the same
 * pages.
 */
#include "inherited_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tamsel::test {
namespace {

void* MapBlock(int fd, std::size_t size) {
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return view == MAP_FAILED ? nullptr : view;
}

}  // namespace

void* CreateInheritedBlock(const char* variable, const char* name, std::size_t size) {
    const int fd = memfd_create(name, 0);  // no close-on-exec: helpers inherit it
    // A new memfd is empty: ftruncate gives it its size, without which touching the mapping would
    // raise SIGBUS.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
    void* view = MapBlock(fd, size);
    if (!view) std::abort();
    setenv(variable, std::to_string(fd).c_str(), 1);
    return view;
}

void* MapInheritedBlock(const char* variable, std::size_t size) {
    const char* fd = std::getenv(variable);
    return fd ? MapBlock(std::atoi(fd), size) : nullptr;
}

}  // namespace tamsel::test
