// The replaced operator new and delete of counted_heap.h. A block's size is the C runtime's own
// (_msize), so that nothing is added to what is counted.
#include "counted_heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace orvantelle {

namespace {

std::atomic<int64_t> heapLive{0};
std::atomic<int64_t> heapMost{0};

void* counted(std::size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (block == nullptr)
        throw std::bad_alloc();
    const int64_t now = heapLive += static_cast<int64_t>(_msize(block));
    for (int64_t most = heapMost; now > most && !heapMost.compare_exchange_weak(most, now);) {
    }
    return block;
}

void uncounted(void* block) noexcept
{
    if (block == nullptr)
        return;
    heapLive -= static_cast<int64_t>(_msize(block));
    std::free(block);
}

}   // namespace

namespace bench {

int64_t heapHeld() { return heapLive; }
int64_t heapPeak() { return heapMost; }
void restartHeapPeak() { heapMost = heapLive.load(); }

}   // namespace bench

}   // namespace orvantelle

void* operator new(std::size_t size) { return orvantelle::counted(size); }
void* operator new[](std::size_t size) { return orvantelle::counted(size); }
void operator delete(void* block) noexcept { orvantelle::uncounted(block); }
void operator delete[](void* block) noexcept { orvantelle::uncounted(block); }
void operator delete(void* block, std::size_t) noexcept { orvantelle::uncounted(block); }
void operator delete[](void* block, std::size_t) noexcept { orvantelle::uncounted(block); }
