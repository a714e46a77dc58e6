// Counts the heap allocations a program makes through operator new while
// counting is on. A program that links this counter has its global operator
// new and delete replaced. Counting can be paused on one thread, and a device
// port wrapper pauses it around every port call, so that an emulated device's
// own work stays out of the figure.
#pragma once

#include <cstddef>
#include <memory>

#include "IDevicePort.h"

namespace alloccount {

void Start();  // resets the count and starts counting
// Stops counting and returns the number of allocations since Start.
std::size_t Stop();
std::size_t Count();

// Forwards every operation to the inner port with counting paused.
std::unique_ptr<ordwen::IDevicePort> WrapPaused(std::unique_ptr<ordwen::IDevicePort> inner);

}  // namespace alloccount
