// PNG pictures for the toolkit: bitmap resources shipped with the program (resources/NAME.png)
// and snapshots of framebuffers. Reading and writing go through libpng.
#pragma once
#include <cstdint>

struct BitMap {
  int w = 0, h = 0;
  uint32_t* px = nullptr;  // 0xAARRGGBB (alpha 0xFF when the file has none), row 0 at the top
};

// Reads a PNG file into ARGB (any colour type and depth). Null on a missing or malformed file.
BitMap* PngRead(const char* path);
// Writes w x h ARGB pixels (row 0 at the top) as an 8-bit RGB PNG. 0 on success, 1 on failure
// (a partial file is removed).
int PngWrite(const char* path, const uint32_t* px, int w, int h);

// Folder the resources are loaded from; by default the first that holds the file of
// $KV_RESOURCES, resources/ in the working folder, resources/ beside the program's folder and the
// source tree's resources/. Null or "" restores the default.
void ResourceSetDir(const char* dir);
// Loads the bitmap resource NAME (file NAME.png in the resource folder). Null when missing.
BitMap* BitMapLoad(const char* name);
// Frees a bitmap; null is ignored.
void BitMapFree(BitMap* bm);
