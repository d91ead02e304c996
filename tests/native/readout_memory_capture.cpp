/*
 * Serves readout memory from the heap and keeps count of it in one shared record. A static object
 * installs itself as the ReadoutMemory when constructed, and its calls pass to two functions that
 * update the record. Tests reach that record by reference, so a limit they set holds until they
 * change it.
 */
#include "readout_memory_capture.h"

#include <cstring>
#include <new>

#include "driver_link/readout_memory.h"

namespace orvantelle {

ReadoutMemoryRecord& readoutMemoryRecord()
{
    static ReadoutMemoryRecord record;
    return record;
}

namespace {
void* obtainCounted(size_t bytes) noexcept
{
    ReadoutMemoryRecord& r = readoutMemoryRecord();
    // A refusal leaves the record as it was: lastObtained and lastBytes still describe the last
    // block granted.
    if (r.refuse || bytes > r.mostBytes)
        return nullptr;
    // Exactly the bytes asked for, so that the sanitizer catches any access past them.
    void* p = ::operator new(bytes, std::align_val_t{16}, std::nothrow);
    if (p == nullptr)
        return nullptr;
    std::memset(p, 0, bytes);
    ++r.live;
    r.lastObtained = p;
    r.lastBytes = bytes;
    return p;
}

void releaseCounted(void* memory) noexcept
{
    if (memory == nullptr)
        return;
    ::operator delete(memory, std::align_val_t{16});
    --readoutMemoryRecord().live;
}

class CountedMemory final : public ReadoutMemory {
public:
    CountedMemory() { installReadoutMemory(this); }
    void* obtain(size_t bytes) noexcept override { return obtainCounted(bytes); }
    void release(void* memory) noexcept override { releaseCounted(memory); }
};
CountedMemory gCountedMemory;
}
}   // namespace orvantelle
