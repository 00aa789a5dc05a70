/*
 * Maps whole pages plus one more, makes that last page inaccessible and places the data so that it
 * ends where that page begins.
 */
#include "guarded_buffer.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace testing_support {

namespace {

size_t PageBytes() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

} // namespace

GuardedBuffer::GuardedBuffer(size_t bytes) : bytes_(bytes) {
    const size_t page = PageBytes();
    // Rounded up to whole pages: with 4096-byte pages, 5000 bytes take 2 data pages and 3 mapped
    // ones.
    const size_t dataPages = (bytes + page - 1) / page;
    mappingBytes_ = (dataPages + 1) * page;
#if defined(_WIN32)
    mapping_ = static_cast<uint8_t *>(VirtualAlloc(nullptr, mappingBytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (mapping_ == nullptr || !VirtualProtect(mapping_ + dataPages * page, page, PAGE_NOACCESS, &old)) {
        std::abort();
    }
#else
    void *m = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        std::abort();
    }
    mapping_ = static_cast<uint8_t *>(m);
    if (mprotect(mapping_ + dataPages * page, page, PROT_NONE) != 0) {
        std::abort();
    }
#endif
    // In that example the data starts at offset 3192, so its start is in general not page-aligned.
    data_ = mapping_ + dataPages * page - bytes;
}

GuardedBuffer::~GuardedBuffer() {
#if defined(_WIN32)
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(mapping_, 0, MEM_RELEASE);
#else
    munmap(mapping_, mappingBytes_);
#endif
}

} // namespace testing_support
