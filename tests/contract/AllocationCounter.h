// Counts the heap allocations a program makes through operator new while
// counting is on (the program that links AllocationCounter.cpp replaces the
// global operator new), and a device port wrapper under which nothing counts,
// so the emulated device's own work stays out of the figure.
#pragma once

#include <memory>

#include "IDevicePort.h"

namespace alloccount {

void Start();          // resets the count and starts counting
long Stop();           // stops counting and returns the count
long Count();

// Forwards every operation to the inner port with counting paused.
std::unique_ptr<ordwen::IDevicePort> WrapPaused(std::unique_ptr<ordwen::IDevicePort> inner);

}  // namespace alloccount
