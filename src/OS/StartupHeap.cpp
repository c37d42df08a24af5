#include "OS/StartupHeap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

// Older C library headers lack it; kernels before 5.14 answer EINVAL, which
// leaves the pages to fault in as usual.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace os {

namespace {

// Under the allocator's smallest threshold for giving a request a mapping of
// its own (128 KiB), so every block is cut from the heap. Each block's
// header is written, and so its page faulted in, on the calling thread:
// the fewer blocks the better.
constexpr std::size_t kBlock = 124 * 1024;
constexpr std::size_t kMostBlocks = 68; // some 8 MiB

std::atomic<void*> g_hold{nullptr};

} // namespace

StartupHeap StartupHeap::reserve(std::size_t bytes)
{
    StartupHeap reserved;
    if (g_hold.load())
        return reserved;
    const std::size_t wanted = std::min(kMostBlocks, bytes / kBlock + 1);
    void* blocks[kMostBlocks] = {};
    std::size_t made = 0;
    while (made < wanted && (blocks[made] = std::malloc(kBlock)))
        ++made;
    if (made < 2) {
        std::free(blocks[0]);
        return reserved;
    }
    // The highest block stays taken. Freed below it, the others join into one
    // free stretch that later requests are cut from; freed next to the heap's
    // top they would be handed back to the system straight away.
    const auto address = [&blocks](std::size_t i) { return reinterpret_cast<std::uintptr_t>(blocks[i]); };
    std::size_t highest = 0;
    for (std::size_t i = 1; i < made; ++i)
        if (address(i) > address(highest))
            highest = i;
    const auto hold = address(highest);
    std::uintptr_t low = hold;
    std::uintptr_t high = 0;
    for (std::size_t i = 0; i < made; ++i) {
        if (i == highest)
            continue;
        low = std::min(low, address(i));
        high = std::max(high, address(i) + kBlock);
        std::free(blocks[i]);
    }
    g_hold.store(blocks[highest]);
    // Blocks from scattered free space are not one stretch: map nothing then.
    if (high > hold || hold - low > made * (kBlock + 64))
        return reserved;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    reserved.m_begin = (low + page - 1) & ~(page - 1);
    reserved.m_end = hold & ~(page - 1);
    if (reserved.m_end <= reserved.m_begin)
        reserved = StartupHeap();
    return reserved;
}

void StartupHeap::mapIn() const
{
    if (m_end > m_begin)
        (void)::madvise(reinterpret_cast<void*>(m_begin), m_end - m_begin, MADV_POPULATE_WRITE);
}

void StartupHeap::release()
{
    std::free(g_hold.exchange(nullptr));
}

bool StartupHeap::isHeld()
{
    return g_hold.load() != nullptr;
}

} // namespace os
