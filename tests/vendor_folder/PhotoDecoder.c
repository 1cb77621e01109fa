// SPDX-License-Identifier: MIT
/* A vendor's photo decoder as it may come: libWltRS.so that needs a
 * companion library, found only in its own folder. */
#include <string.h>

int companion_write_bitmap(const char *path);

int GetBmp(const char *path, int mode)
{
    (void)mode;
    char bitmap[4096];
    const char *slash = strrchr(path, '/');
    const size_t folder = slash ? (size_t)(slash - path) + 1 : 0;
    if (folder + sizeof "Picture.bmp" > sizeof bitmap)
        return 0;
    memcpy(bitmap, path, folder);
    memcpy(bitmap + folder, "Picture.bmp", sizeof "Picture.bmp");
    return companion_write_bitmap(bitmap);
}
