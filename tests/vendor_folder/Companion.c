// SPDX-License-Identifier: MIT
/* A library that a vendor's decoder needs beside it: writes a 3 x 5 white
 * 24-bit bitmap, a size no real photo has. */
#include <stdio.h>
#include <string.h>

static void put32(unsigned char *at, unsigned value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (unsigned char)(value >> (8 * i));
}

int companion_write_bitmap(const char *path)
{
    enum { Width = 3, Height = 5, Row = 12, Pixels = Row * Height, Headers = 54 };
    unsigned char bitmap[Headers + Pixels];
    memset(bitmap, 0, Headers);
    memset(bitmap + Headers, 0xFF, Pixels);
    bitmap[0] = 'B';
    bitmap[1] = 'M';
    put32(bitmap + 2, sizeof bitmap);
    put32(bitmap + 10, Headers);
    put32(bitmap + 14, 40); /* the info header's size */
    put32(bitmap + 18, Width);
    put32(bitmap + 22, Height);
    bitmap[26] = 1;  /* planes */
    bitmap[28] = 24; /* bits per pixel */
    put32(bitmap + 34, Pixels);
    FILE *file = fopen(path, "wb");
    if (!file)
        return 0;
    const int written = fwrite(bitmap, 1, sizeof bitmap, file) == sizeof bitmap;
    return fclose(file) == 0 && written;
}
