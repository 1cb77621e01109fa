// SPDX-License-Identifier: MIT
#pragma once

// Our declaration of the photo decoder's C interface: decode the photo block
// file at path into "Picture.bmp" in the same directory; 1 means success.

#include "sdtapi.h"

#ifdef __cplusplus
extern "C" {
#endif

int TESSVIK_VENDOR_CALL GetBmp(const char *path, int mode);

#ifdef __cplusplus
}
#endif
