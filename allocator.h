#pragma once

// glibc allocator settings for the window program's start-up and for vellora-cli's work on a whole
// directory; process-wide, so they belong to the programs, not to a library. Elsewhere they do
// nothing.

#include <algorithm>
#include <cstdint>
// Any C library header tells whether this is glibc.
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>
#endif

// glibc gives a new thread an arena of its own and grows it a page at a time by the top pad, each
// step a system call that holds up the other thread's page faults: reading a full directory on the
// start-up worker took 3,800 of them and nearly half the read's time. While the worker reads, every
// heap grows by 32 MB at a time instead (address space only: pages are taken when written).
inline void prepareAllocatorForStartupRead() {
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, 32 << 20);
    // Large blocks come from the heap too, so that preferLargePages() can ready it.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

// Back to glibc's default pad once the start-up read is done. Setting the pad also stops glibc from
// raising its mmap threshold as large buffers come and go, so each list or sort buffer of a full
// directory (up to 1.5 MB) would be mapped and faulted in afresh by every command: the thresholds
// are fixed above them, as glibc itself would have raised them.
inline void settleAllocatorAfterStartup() {
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, 128 << 10);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

// For a program that reads the whole directory, works on it and ends (vellora-cli): the heap grows
// in steps of 64 MB instead of 128 KB, each a system call and a fresh run of page faults, and large
// buffers come from the heap too rather than from mappings of their own.
inline void tuneAllocatorForBatch() {
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

// A full directory fills some 20 MB of heap with its texts, and every first touch of a 4 KiB page is
// a fault: 4,000 of them took a third of a full import's time on a virtual machine, where each costs
// 10 to 25 us. The heap that glibc holds ready for the calling thread, `bytes` of it, is asked to
// come in pages of 2 MiB instead, where the system grants them to regions that ask (transparent huge
// pages in madvise mode). For the thread that is about to fill that much: a thread that touches
// little memory would pay for whole large pages it does not use. Needs the mmap threshold above
// `bytes` (as tuneAllocatorForBatch() and prepareAllocatorForStartupRead() set it), so that the room
// comes from the heap and stays there, ready, once freed.
inline void preferLargePages(std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t Large = 2 << 20;
    // Beyond the mmap threshold the room would be a mapping of its own, gone once freed.
    bytes = std::min<std::size_t>(bytes, 24 << 20);
    void* room = std::malloc(bytes);
    if (!room)
        return;
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(room) + Large - 1) & ~(Large - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(room) + bytes) & ~(Large - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE); // a hint: refused, nothing changes
    std::free(room);
#else
    (void)bytes;
#endif
}
