#pragma once
// The owners of readout buffers. No Windows header.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvantelle {

class HeldReadoutBuffers;

// One readout buffer of 16-bit samples: released when its owner goes, unless handed to the
// plug-in's HeldReadoutBuffers first.
class ReadoutBuffer {
public:
    ReadoutBuffer() = default;   // no buffer: the address sent is 0
    ReadoutBuffer(const ReadoutBuffer&) = delete;
    ReadoutBuffer& operator=(const ReadoutBuffer&) = delete;
    ReadoutBuffer(ReadoutBuffer&& other) noexcept;
    ReadoutBuffer& operator=(ReadoutBuffer&& other) noexcept;
    ~ReadoutBuffer();

    // A buffer of `samples` samples (none for 0); nothing when the memory cannot be had.
    static std::optional<ReadoutBuffer> obtain(size_t samples);

    uint16_t* data() const;
    size_t samples() const;

private:
    friend class HeldReadoutBuffers;
    // The link is allocated with the buffer, so that holding one later needs no memory: holding
    // happens on failure paths, where running out would be the worst moment.
    struct Node {
        void* memory;
        size_t samples;
        Node* next;
    };
    explicit ReadoutBuffer(Node* node) : node_(node) {}
    void reset() noexcept;
    Node* node_ = nullptr;
};

// Buffers that the driver may still be writing into: a readout that ended, after the driver
// accepted "StartReadoutCCD", by a failed poll or by a nested call that changed the camera's
// course. The plug-in keeps them until the driver reports a state other than
// "READOUT_in_PROGRESS" in a later poll; the plug-in's own set outlives the library's unload.
class HeldReadoutBuffers {
public:
    HeldReadoutBuffers() = default;
    HeldReadoutBuffers(const HeldReadoutBuffers&) = delete;
    HeldReadoutBuffers& operator=(const HeldReadoutBuffers&) = delete;
    HeldReadoutBuffers(HeldReadoutBuffers&& other) noexcept;
    HeldReadoutBuffers& operator=(HeldReadoutBuffers&& other) noexcept;
    ~HeldReadoutBuffers();

    void hold(ReadoutBuffer&& buffer) noexcept;   // allocates nothing
    void releaseAll() noexcept;
    size_t count() const;

private:
    ReadoutBuffer::Node* head_ = nullptr;
};
}   // namespace orvantelle
