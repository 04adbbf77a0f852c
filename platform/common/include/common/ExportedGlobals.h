#pragma once

// Globals and functions a program shares with the board library it loads. They are linked into the
// program from here, with external linkage, default visibility and exactly these types (the
// functions' C++ names encode their parameters); murrel is linked with its symbols exported
// (ENABLE_EXPORTS) so that a loaded library binds to them.

#define VUZAZE_EXPORT __attribute__((visibility("default")))
// The board library binds to the globals at their types' sizes; clang's AddressSanitizer would
// pad each with a redzone that the exported symbol's size then takes in.
#if defined(__clang__)
#define VUZAZE_EXPORT_DATA VUZAZE_EXPORT __attribute__((no_sanitize("address")))
#else
#define VUZAZE_EXPORT_DATA VUZAZE_EXPORT
#endif

// Command of the /dev/arm-comms request in flight; 255 once its answer has been read.
extern VUZAZE_EXPORT_DATA int Cmd;
// The GPS board's mode from the last answer to command 6 and its version from command 7.
extern VUZAZE_EXPORT_DATA int GpsPicMode;
extern VUZAZE_EXPORT_DATA int GpsPicVersion;
// Descriptor of /dev/arm-comms while answers are read; -1 when it is not open.
extern VUZAZE_EXPORT_DATA int mArmCommFd;
// Power-state names; a state's index is its position (0 "system:" to 6 "mfi_reset"), then null.
extern VUZAZE_EXPORT_DATA char* PwrStateNames[8];

// Index of the first PwrStateNames entry that begins `text` (compared over the entry's length);
// -1 when none does or text is null.
VUZAZE_EXPORT int GetPowerStateIndex(char const* text);

// The decimal number at text[pos] (pos advances over what is scanned), or dflt. A number needs at
// least two characters after it before `end` to be taken, and at most 10 characters are accepted;
// an "x" is accepted in the second place. The value is limited to the 32-bit range.
VUZAZE_EXPORT int GetIntFromString(char const* text, int& pos, int end, int dflt);

namespace Vuzazed {

// The hexadecimal twin of GetIntFromString (digits a to f in either case besides 0 to 9), as the
// keypad's key bitmap is written.
unsigned GetHexFromString(char const* text, int& pos, int end, unsigned dflt);

// Name of a power state by index: PwrStateNames[index] for indexes below 8, else null.
const char* GetPowerStateName(unsigned index);

}  // namespace Vuzazed
