// What the pm_part's linker script and the machine give the stub, for the
// host build: the firmware_config record and a stand-in for CR0.
#include "uefi/firmware_config.h"

extern "C" {
// call_thunk stays 0 until a fake firmware installs the bridge's address.
firmware_config_record firmware_config = {.firmware_is_64bit = 1};
uint64_t firmware_config_ptr;
// The bridge saves, clears TS in and restores this word instead of CR0.
uint64_t simulated_cr0;
}
