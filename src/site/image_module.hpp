#pragma once
// The table of the on-demand module "images" (base/plugin.hpp): the image library's work as plain
// C functions, so that the program itself never links the library and its hundred codecs. Nothing
// but C values crosses: a failure comes back as the library's text.
#include <cstddef>

extern "C" {

// Raises when the table changes shape; the program refuses a module of another version.
#define ZABREL_IMAGES_VERSION 1

enum ZabrelImagePurpose { ZABREL_IMAGE_SCREENSHOT = 0, ZABREL_IMAGE_ICON = 1 };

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
    // The picture's size as the library reads it: 0 on success.
    int (*size)(const char* data, size_t size, int* width, int* height);
    void (*release)(char* buffer);
    // Called by a thread that converted pictures when it ends: the library's per-thread state goes.
    void (*thread_done)(void);
};

}  // extern "C"
