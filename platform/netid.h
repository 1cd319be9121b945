// The machine's network hardware address, from which the engine derives a
// stable machine identifier.
#pragma once

#include <cstdint>

namespace TR50 {

// Copies the hardware (MAC) address of the first network interface that is
// not a loopback and whose address is not all zeroes. Interfaces are taken in
// the kernel's interface order; when that cannot be read, the interfaces
// listed under /sys/class/net are taken in name order. False when no such
// interface exists (address then untouched).
bool GetFirstHardwareAddress(uint8_t address[6]);

}  // namespace TR50
