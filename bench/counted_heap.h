#pragma once
// The heap of a benchmark program that links counted_heap.cpp, whose operator new and delete
// count every block the program's own C++ code takes (a DLL's code allocates through its own).
#include <cstdint>

namespace orvantelle {

namespace bench {

// Bytes held now.
int64_t heapHeld();
// The most held since the last restartHeapPeak(), which starts it at what is held then.
int64_t heapPeak();
void restartHeapPeak();

}   // namespace bench

}   // namespace orvantelle
