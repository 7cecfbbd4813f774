// GCC 12 at -O3 takes some inlined std::string copies (a concatenation, a
// push_back of a temporary) for out-of-bounds or overlapping ones, a known
// false positive. These silence it around the one statement where it does,
// never for a whole file.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN              \
  _Pragma("GCC diagnostic push")                               \
  _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")         \
  _Pragma("GCC diagnostic ignored \"-Wrestrict\"")             \
  _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")    \
  _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")
#define ZELVADOR_STRING_COPY_FALSE_POSITIVE_END _Pragma("GCC diagnostic pop")
#else
#define ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
#define ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
#endif
