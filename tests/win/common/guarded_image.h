#pragma once
// A host's image table whose every row ends at a no-access page, as does the table of row
// addresses: a write past a row's last cell, or a read past the table's last entry, faults at
// once instead of passing unseen. Every cell of a row's pages starts as kUntouched, so that a
// write before a row's first cell shows too.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/unique_handle.h"

namespace orvantelle {

class GuardedImage {
public:
    static constexpr uint16_t kUntouched = 0xA5A5;   // above the sensor's saturation: never a sample

    // maxHeight rows of maxWidth cells (none for a limit of 0 or less).
    GuardedImage(int32_t maxWidth, int32_t maxHeight)
        : width_(maxWidth > 0 ? maxWidth : 0), height_(maxHeight > 0 ? maxHeight : 0)
    {
        const size_t rowBytes = static_cast<size_t>(width_) * sizeof(uint16_t);
        rowPages_ = (rowBytes + kPage - 1) / kPage;
        const size_t tableBytes = static_cast<size_t>(height_) * sizeof(uint16_t*);
        tablePages_ = (tableBytes + kPage - 1) / kPage;
        const size_t pages = static_cast<size_t>(height_) * (rowPages_ + 1) + tablePages_ + 1;
        memory_.reset(VirtualAlloc(nullptr, pages * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        base_ = static_cast<char*>(memory_.get());
        if (base_ == nullptr)
            return;
        DWORD old = 0;
        for (int32_t r = 0; r < height_; ++r) {
            char* rowStart = rowPagesAt(r);
            uint16_t* cells = reinterpret_cast<uint16_t*>(rowStart);
            for (size_t i = 0; i < rowPages_ * kPage / sizeof(uint16_t); ++i)
                cells[i] = kUntouched;
            VirtualProtect(rowStart + rowPages_ * kPage, kPage, PAGE_NOACCESS, &old);
            rows_.push_back(reinterpret_cast<uint16_t*>(rowStart + rowPages_ * kPage - rowBytes));
        }
        char* tableEnd = base_ + pages * kPage - kPage;
        VirtualProtect(tableEnd, kPage, PAGE_NOACCESS, &old);
        table_ = reinterpret_cast<uint16_t**>(tableEnd - tableBytes);
        for (int32_t r = 0; r < height_; ++r)
            table_[r] = rows_[static_cast<size_t>(r)];
        word_ = table_;
    }
    GuardedImage(const GuardedImage&) = delete;
    GuardedImage& operator=(const GuardedImage&) = delete;

    bool ready() const { return base_ != nullptr; }
    uint16_t** const* reference() { return &word_; }

    // "" when cells 0..w-1 of rows 0..h-1 hold want(row, column), every other cell of the rows'
    // pages is untouched, and the table and the word that holds it are as they were; else the
    // first place that is not so.
    std::string check(int32_t w, int32_t h, const std::function<uint16_t(int32_t, int32_t)>& want) const
    {
        if (word_ != table_)
            return "the word that holds the table's address was changed";
        const int32_t before = static_cast<int32_t>(rowPages_ * kPage / sizeof(uint16_t)) - width_;
        for (int32_t r = 0; r < height_; ++r) {
            if (table_[r] != rows_[static_cast<size_t>(r)])
                return "table entry " + std::to_string(r) + " was changed";
            const uint16_t* row = rows_[static_cast<size_t>(r)];
            for (int32_t c = -before; c < width_; ++c) {
                const bool inside = r < h && c >= 0 && c < w;
                const uint16_t expected = inside ? want(r, c) : kUntouched;
                if (row[c] != expected) {
                    char text[160];
                    std::snprintf(text, sizeof text, "row %d, cell %d%s: 0x%04X, want 0x%04X", r, c,
                                  c < 0 ? " (before the row)" : "", row[c], expected);
                    return text;
                }
            }
        }
        return "";
    }
    std::string checkUntouched() const
    {
        return check(0, 0, [](int32_t, int32_t) { return kUntouched; });
    }

private:
    static constexpr size_t kPage = 4096;
    char* rowPagesAt(int32_t r) const { return base_ + static_cast<size_t>(r) * (rowPages_ + 1) * kPage; }

    int32_t width_;
    int32_t height_;
    size_t rowPages_ = 0;
    size_t tablePages_ = 0;
    UniqueVirtualMemory memory_;
    char* base_ = nullptr;   // memory_'s first byte
    std::vector<uint16_t*> rows_;
    uint16_t** table_ = nullptr;
    uint16_t** word_ = nullptr;
};
}   // namespace orvantelle
