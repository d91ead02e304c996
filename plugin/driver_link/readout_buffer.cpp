#include "driver_link/readout_buffer.h"

#include <new>
#include <utility>

#include "driver_link/readout_memory.h"

namespace orvantelle {

ReadoutBuffer::ReadoutBuffer(ReadoutBuffer&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}

ReadoutBuffer& ReadoutBuffer::operator=(ReadoutBuffer&& other) noexcept
{
    // Without this check, a self-move would free the very node it is about to take.
    if (this != &other) {
        reset();
        node_ = std::exchange(other.node_, nullptr);
    }
    return *this;
}

ReadoutBuffer::~ReadoutBuffer() { reset(); }

void ReadoutBuffer::reset() noexcept
{
    if (node_ == nullptr)
        return;
    releaseReadoutMemory(node_->memory);
    delete node_;
    node_ = nullptr;
}

std::optional<ReadoutBuffer> ReadoutBuffer::obtain(size_t samples)
{
    if (samples == 0)
        return ReadoutBuffer();
    // Keeps the byte count from wrapping: with a 32-bit size_t, 2147483648 samples would ask for 0
    // bytes.
    if (samples > static_cast<size_t>(-1) / sizeof(uint16_t))
        return std::nullopt;
    Node* node = new (std::nothrow) Node{nullptr, samples, nullptr};
    if (node == nullptr)
        return std::nullopt;
    node->memory = obtainReadoutMemory(samples * sizeof(uint16_t));
    if (node->memory == nullptr) {
        delete node;
        return std::nullopt;
    }
    return ReadoutBuffer(node);
}

uint16_t* ReadoutBuffer::data() const
{
    return node_ != nullptr ? static_cast<uint16_t*>(node_->memory) : nullptr;
}

size_t ReadoutBuffer::samples() const { return node_ != nullptr ? node_->samples : 0; }

HeldReadoutBuffers::HeldReadoutBuffers(HeldReadoutBuffers&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}

HeldReadoutBuffers& HeldReadoutBuffers::operator=(HeldReadoutBuffers&& other) noexcept
{
    if (this != &other) {
        releaseAll();
        head_ = std::exchange(other.head_, nullptr);
    }
    return *this;
}

HeldReadoutBuffers::~HeldReadoutBuffers() { releaseAll(); }

void HeldReadoutBuffers::hold(ReadoutBuffer&& buffer) noexcept
{
    // Emptying the source first keeps its destructor from releasing the memory now on the list.
    ReadoutBuffer::Node* node = std::exchange(buffer.node_, nullptr);
    if (node == nullptr)
        return;
    node->next = head_;
    head_ = node;
}

void HeldReadoutBuffers::releaseAll() noexcept
{
    while (head_ != nullptr) {
        // head_->next is read before the temporary owner's destructor deletes that node at the end
        // of each pass.
        ReadoutBuffer released(std::exchange(head_, head_->next));
    }
}

size_t HeldReadoutBuffers::count() const
{
    size_t n = 0;
    for (const ReadoutBuffer::Node* p = head_; p != nullptr; p = p->next)
        ++n;
    return n;
}
}   // namespace orvantelle
