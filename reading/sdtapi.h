// SPDX-License-Identifier: MIT
#pragma once

// Our declarations of the reader library's C interface. Statuses and the
// port are signed 32-bit, lengths unsigned 32-bit, buffers are owned by the
// caller and the trailing int is always 1.

#if defined(_WIN32) && !defined(_WIN64)
#define TESSVIK_VENDOR_CALL __stdcall
#else
#define TESSVIK_VENDOR_CALL
#endif

#if defined(_WIN32)
#define TESSVIK_VENDOR_EXPORT __declspec(dllexport)
#else
#define TESSVIK_VENDOR_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

int TESSVIK_VENDOR_CALL SDT_StartFindIDCard(int port, unsigned char *response, int flag);
int TESSVIK_VENDOR_CALL SDT_SelectIDCard(int port, unsigned char *response, int flag);
int TESSVIK_VENDOR_CALL SDT_ReadBaseMsg(int port, unsigned char *text, unsigned int *textLength, unsigned char *photo,
                                        unsigned int *photoLength, int flag);
int TESSVIK_VENDOR_CALL SDT_ReadBaseFPMsg(int port, unsigned char *text, unsigned int *textLength, unsigned char *photo,
                                          unsigned int *photoLength, unsigned char *fingerprint,
                                          unsigned int *fingerprintLength, int flag);
int TESSVIK_VENDOR_CALL SDT_ReadNewAppMsg(int port, unsigned char *address, unsigned int *addressLength, int flag);

#ifdef __cplusplus
}
#endif
