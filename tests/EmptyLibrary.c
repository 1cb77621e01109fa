// SPDX-License-Identifier: MIT
int tessvik_empty_library_marker = 0;
