#pragma once
// The table of the on-demand module "images" (base/plugin.hpp): the image library's work as plain
// C functions, so that the program itself never links the library and its hundred codecs. Nothing
// but C values crosses: a failure comes back as the library's text.
#include <cstddef>
#include <cstdint>

extern "C" {

// Raises when the table changes shape; the program refuses a module of another version.
#define ZABREL_IMAGES_VERSION 1

enum ZabrelImagePurpose { ZABREL_IMAGE_SCREENSHOT = 0, ZABREL_IMAGE_ICON = 1 };
// What `source` answers for a picture that declares more pixels than allowed.
#define ZABREL_IMAGE_TOO_LARGE 2

struct ZabrelImages {
    int version;
    // Starts the library (once; later calls answer the first one's result): 1 started, 0 not.
    int (*start)(const char* program);
    // The PNG or WebP picture (chosen by its signature) as WebP: a screenshot at most max_width
    // wide (height scaled, halves to even), RGB, lossy at the quality; an icon lossless with its
    // transparency. Both with the encoder's effort. 0 and the file in *out on success; otherwise
    // non-zero and the library's text in *out. *out is freed with `release`.
    int (*convert)(const char* data, size_t size, int purpose, int max_width, int quality, int effort, char** out,
                   size_t* out_size);
    // A picture (PNG, JPEG, GIF or WebP by its signature, first frame, no turn from its orientation
    // tag, truncated data refused) made fit for the project's images folder: at most max_width wide
    // (Lanczos, height halves to even), RGB or RGBA, lossless WebP at the effort. 0 and the file in
    // *out with its size in *width × *height; ZABREL_IMAGE_TOO_LARGE with the declared size when
    // it declares more than max_pixels (nothing decoded); otherwise non-zero and the library's text.
    int (*source)(const char* data, size_t size, int max_width, uint64_t max_pixels, int effort, char** out,
                  size_t* out_size, int* width, int* height);
    // The picture's size as the library reads it: 0 on success.
    int (*size)(const char* data, size_t size, int* width, int* height);
    void (*release)(char* buffer);
    // Called by a thread that converted pictures when it ends: the library's per-thread state goes.
    void (*thread_done)(void);
};

}  // extern "C"
