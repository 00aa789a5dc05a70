/* Calling convention, export marker and four-character codes shared by the
 * host API and the codec-module contract. */
#ifndef QELENC_ABI_H
#define QELENC_ABI_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define QELENC_STDCALL __stdcall
#else
#define QELENC_STDCALL
#endif

/* The Windows DLL exports through its .def file alone (a dllexport here would
 * add decorated names and move the ordinal base); the shared object marks its
 * five entry points visible and hides everything else. */
#if defined(_WIN32)
#define QELENC_EXPORT
#elif defined(QELENC_BUILDING_LIBRARY)
#define QELENC_EXPORT __attribute__((visibility("default")))
#else
#define QELENC_EXPORT
#endif

/* First character in the least significant byte. */
#define QELENC_FOURCC(a, b, c, d)                                              \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) |                  \
     ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

#endif
