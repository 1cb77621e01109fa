// SPDX-License-Identifier: MIT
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

// The reader's management information: the 16 bytes of its answer to 12 FF,
// written to info. Returns 144 when they were read, else a status as the
// reader calls give them.
int TESSVIK_VENDOR_CALL tessvik_reader_info(int port, unsigned char *info);

// The reader's status (11 FF): 144 when it is ready.
int TESSVIK_VENDOR_CALL tessvik_reader_status(int port);

// Resets the reader's module (10 FF): 144 when done.
int TESSVIK_VENDOR_CALL tessvik_reset_reader(int port);

// Non-zero from a library that simulates a reader rather than driving one:
// its reads are no evidence of any reader.
int TESSVIK_VENDOR_CALL tessvik_simulated_reader(void);

// Switches the serial library's trace: to a file, "-" for standard error, or
// off (null or empty). The library reads SDTAPI_TRACE once; a host switches
// the trace with this call instead of setenv().
void TESSVIK_VENDOR_CALL tessvik_set_trace(const char *destination);

#ifdef __cplusplus
}
#endif
