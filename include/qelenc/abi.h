/* Calling convention, export marker, four-character codes and the layout
 * check shared by the host API and the codec-module contract. The headers
 * compile as C89 and later and as C++98 and later. */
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

/* A layout check at file scope in every dialect: static_assert from C11
 * and C++11 on, and before them a typedef of an array whose size is -1 (an
 * error) when the check fails. `name` is an identifier, unique per check. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define QELENC_LAYOUT_CHECK(expr, name) static_assert(expr, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QELENC_LAYOUT_CHECK(expr, name) _Static_assert(expr, #name)
#else
#define QELENC_LAYOUT_CHECK(expr, name) typedef char qelenc_layout_check_##name[(expr) ? 1 : -1]
#endif

#endif
