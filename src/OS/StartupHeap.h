#pragma once
#include <cstddef>
#include <cstdint>

namespace os {

// The memory the first window is built in, mapped in ahead of use.
//
// Building the first window grows the heap by a few megabytes, and the first
// touch of every new page is a page fault. Where faults are dear (about 10 µs
// each in a virtual machine, against well under one on bare hardware) those
// faults are a large part of the start. `reserve` grows the heap on the
// calling thread and holds the grown part free for it; `mapIn`, on another
// thread, maps all its pages in one call while the caller goes on. The
// caller's allocations then land on pages that are already there.
// `release` lets the unused part go back to the system.
//
// Only the calling thread's heap (the main one, grown with brk) is reserved.
// Nothing here changes what memory holds, and every step may fail harmlessly:
// then the pages fault in one at a time, as without it.
class StartupHeap {
public:
    // Grows the heap by about `bytes` (at most 8 MiB) and holds it for the
    // calling thread's allocations. Call once, before the work it is for.
    static StartupHeap reserve(std::size_t bytes);

    // Maps the reserved pages in, readable and writable, without touching
    // their contents. Any thread; returns when done.
    void mapIn() const;

    // Ends the hold taken by `reserve`: what start-up left unused is given
    // back to the system as the heap shrinks. Once; later calls do nothing.
    static void release();
    // Whether a reserve is held (not yet released).
    static bool isHeld();

    std::uintptr_t begin() const { return m_begin; }
    std::uintptr_t end() const { return m_end; }

private:
    std::uintptr_t m_begin = 0;
    std::uintptr_t m_end = 0;
};

} // namespace os
