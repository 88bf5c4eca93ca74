/* The conversions between UTF-8 and UTF-16 that the PDF library asks of iconv, for the Windows
   build, which has no iconv of its own. Other charsets fail to open with EINVAL. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

iconv_t iconv_open(const char* to_code, const char* from_code);
size_t iconv(iconv_t converter, char** in, size_t* in_left, char** out, size_t* out_left);
int iconv_close(iconv_t converter);

#ifdef __cplusplus
}
#endif
