#pragma once
// What the replay shares with the plug-in across the driver's edge: the block layout, the
// entry's calling convention and the floating-point guard that a driver keeps around its work.
// Everything in the replay includes them through this header alone. No Windows header here.
#include "common/fp_guard.h"
#include "interface/driver_contract.h"
#include "interface/driver_entry.h"
