// PNG pictures through libpng (see png.h).
#include "platform/toolkit/png.h"

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/process.h"

namespace {

// Converts between PNG files and in-memory pictures of 32-bit ARGB pixels, and finds picture files
// by resource name. BitMapLoad settles on a path and hands it to PngRead, which has libpng turn
// the file's colour format into RGBA bytes and then repacks them. In both directions a libpng
// failure jumps out of the error handler to a setjmp block that releases what was taken so far.
// The folder set by ResourceSetDir is shared state that later loads consult first. A returned
// picture belongs to the caller and is given back through BitMapFree.
char resourceDir[512] = "";

// Bad files are an ordinary outcome here: no messages on standard error, just a failure.
void PngQuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngQuietWarning(png_structp, png_const_charp) {}

bool FileExists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

}  // namespace

BitMap* PngRead(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngQuietError, PngQuietWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // volatile: these change after setjmp and are freed on the error path.
  BitMap* volatile bm = nullptr;
  png_bytep* volatile rows = nullptr;
  uint8_t* volatile data = nullptr;
  // Creation failures are handled before setjmp, since there may be no png struct to hold a jump
  // buffer yet; the destroy call accepts null structs.
  if (!png || !info) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return nullptr;
  }
  // png_error calls from here on, libpng's or the ones below, land in this block. The pointers
  // start as null, so it can free them however far the read got.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    free(rows);
    free(data);
    if (bm) BitMapFree(bm);
    fclose(f);
    return nullptr;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // The limit also bounds the sizes computed below: at 16384 x 16384 the RGBA buffer is 1 GiB.
  if (w == 0 || h == 0 || w > 16384 || h > 16384) png_error(png, "size");
  // Together these transforms make palette, grey, 16-bit and transparent files all arrive as four
  // bytes per pixel, R G B A, with 0xFF for a missing alpha.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  // The buffer and row pointers assume exactly four bytes a pixel, so any other layout must stop
  // here before png_read_image writes past a row.
  if (png_get_rowbytes(png, info) != w * 4) png_error(png, "layout");
  data = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * h * 4));
  rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * h));
  if (!data || !rows) png_error(png, "memory");
  for (png_uint_32 r = 0; r < h; r++) rows[r] = data + static_cast<size_t>(r) * w * 4;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  bm = new BitMap;
  bm->w = static_cast<int>(w);
  bm->h = static_cast<int>(h);
  bm->px = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * w * h));
  if (!bm->px) png_error(png, "memory");
  for (size_t i = 0; i < static_cast<size_t>(w) * h; i++) {
    const uint8_t* p = data + i * 4;
    // Bytes 33 66 99 with alpha FF become 0xFF336699, whatever the machine's byte order.
    bm->px[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
  png_destroy_read_struct(&png, &info, nullptr);
  free(rows);
  free(data);
  fclose(f);
  BitMap* out = bm;
  return out;
}

int PngWrite(const char* path, const uint32_t* px, int w, int h) {
  if (!px || w <= 0 || h <= 0) return 1;
  FILE* f = fopen(path, "wb");
  if (!f) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngQuietError, PngQuietWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Allocated before setjmp and not changed after it, so row needs no volatile to be valid on the
  // error path.
  uint8_t* row = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * 3));
  if (!png || !info || !row) {
    png_destroy_write_struct(&png, &info);
    free(row);
    fclose(f);
    remove(path);
    return 1;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    free(row);
    fclose(f);
    remove(path);
    return 1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < h; r++) {
    const uint32_t* s = px + static_cast<size_t>(r) * w;
    for (int c = 0; c < w; c++) {
      // Alpha is dropped: 0xFF336699 is written as the bytes 33 66 99.
      row[c * 3] = (s[c] >> 16) & 0xFF;
      row[c * 3 + 1] = (s[c] >> 8) & 0xFF;
      row[c * 3 + 2] = s[c] & 0xFF;
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  free(row);
  // Buffered data may reach the disk only at the close, so a full disk can show up here first; the
  // file is then removed like any other partial one.
  if (fclose(f) != 0) {
    remove(path);
    return 1;
  }
  return 0;
}

void ResourceSetDir(const char* dir) { snprintf(resourceDir, sizeof resourceDir, "%s", dir ? dir : ""); }

BitMap* BitMapLoad(const char* name) {
  // The name becomes part of a path, so anything that could leave the folder is refused. The
  // length limit also keeps "resources/NAME.png" well inside rel.
  if (!name || !*name || strchr(name, '/') || strstr(name, "..") || strlen(name) > 64) return nullptr;
  const char* env = getenv("KV_RESOURCES");
  char path[PATH_MAX + 64];
  // An explicit folder is the only place looked in; the environment's folder comes first.
  const char* first[] = {resourceDir, env ? env : ""};
  for (const char* d : first) {
    if (!d[0]) continue;
    snprintf(path, sizeof path, "%s/%s.png", d, name);
    // The first file found decides: if it is malformed the result is null, and no later folder is
    // tried.
    if (FileExists(path)) return PngRead(path);
    if (d == resourceDir) return nullptr;
  }
  // Then where the program's files are: the working folder, the build or installed tree.
  char rel[128];
  snprintf(rel, sizeof rel, "resources/%s.png", name);
  if (ProcessFindProgramFile(rel, path, sizeof path) != 0) return nullptr;
  return PngRead(path);
}

void BitMapFree(BitMap* bm) {
  if (!bm) return;
  free(bm->px);
  delete bm;
}
