#pragma once

// C functions that our own reader libraries (the serial library and the
// simulator) export beside the vendor interface. A vendor's library lacks
// them: the programs look them up at run time and do without.

#include "sdtapi.h"

#ifdef __cplusplus
extern "C" {
#endif

// The reason the last call on port failed, in words (UTF-8), written to text
// with a terminating NUL, cut to capacity. Returns the reason's full length in
// bytes, 0 when the last call on the port did not fail or gave no reason.
int TESSVIK_VENDOR_CALL tessvik_failure_reason(int port, char *text, unsigned int capacity);

#ifdef __cplusplus
}
#endif
