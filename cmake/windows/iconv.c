/*
 * Converts between UTF-8 and either byte order of UTF-16, one character per pass, with no state
 * between calls. Opening encodes the conversion in the handle itself, and iconv unpacks it to pick
 * a direction. The pointers and counts move only after a whole character is written, so after a
 * failure they stand at the first unconverted one and the caller can resume there. EINVAL means
 * input that ends inside a character, EILSEQ invalid input and E2BIG a full output buffer. A byte
 * order mark is converted like any other character, and none is added.
 */
#include "iconv.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

/* Starts at 1, so that 0 can mean an unknown name. */
enum Form { kUtf8 = 1, kUtf16Be, kUtf16Le };
enum Direction { kToUtf8 = 1, kFromUtf8 };

static int FormOf(const char* name) {
  if (strcmp(name, "UTF-8") == 0) return kUtf8;
  if (strcmp(name, "UTF-16BE") == 0) return kUtf16Be;
  if (strcmp(name, "UTF-16LE") == 0) return kUtf16Le;
  return 0;
}

/* The handle packs the UTF-16 form and the direction. */
iconv_t iconv_open(const char* to_code, const char* from_code) {
  const int to = FormOf(to_code), from = FormOf(from_code);
  /* UTF-16LE to UTF-8 gives 3 * 4 + 1 = 13, which iconv splits into 13 / 4 = 3 and 13 % 4 = 1. */
  if (to == kUtf8 && from > kUtf8) return (iconv_t)(intptr_t)(from * 4 + kToUtf8);
  if (from == kUtf8 && to > kUtf8) return (iconv_t)(intptr_t)(to * 4 + kFromUtf8);
  errno = EINVAL;
  return (iconv_t)(intptr_t)-1;
}

int iconv_close(iconv_t converter) {
  (void)converter;
  /* The handle is a number, so there is nothing to free. */
  return 0;
}

static unsigned ReadUnit(const unsigned char* p, int form) {
  return form == kUtf16Be ? (unsigned)(p[0] << 8 | p[1]) : (unsigned)(p[1] << 8 | p[0]);
}

static void WriteUnit(unsigned char* p, unsigned unit, int form) {
  p[form == kUtf16Be ? 0 : 1] = (unsigned char)(unit >> 8);
  p[form == kUtf16Be ? 1 : 0] = (unsigned char)(unit & 0xFF);
}

static size_t Fail(int error) {
  errno = error;
  return (size_t)-1;
}

static size_t ToUtf8(int form, char** in, size_t* in_left, char** out, size_t* out_left) {
  while (*in_left >= 2) {
    const unsigned char* p = (const unsigned char*)*in;
    unsigned code = ReadUnit(p, form);
    size_t used = 2;
    if (code >= 0xD800 && code < 0xDC00) {
      if (*in_left < 4) return Fail(EINVAL);
      const unsigned low = ReadUnit(p + 2, form);
      if (low < 0xDC00 || low >= 0xE000) return Fail(EILSEQ);
      /* D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. */
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      used = 4;
    } else if (code >= 0xDC00 && code < 0xE000) {
      /* A low surrogate with no high one before it. */
      return Fail(EILSEQ);
    }
    unsigned char bytes[4];
    size_t size;
    if (code < 0x80) {
      bytes[0] = (unsigned char)code, size = 1;
    } else if (code < 0x800) {
      /* U+00E9 becomes C3 A9: the top bits, 3, go into the lead byte and the low six, 0x29, into
         the next. */
      bytes[0] = (unsigned char)(0xC0 | code >> 6), bytes[1] = (unsigned char)(0x80 | (code & 0x3F));
      size = 2;
    } else if (code < 0x10000) {
      bytes[0] = (unsigned char)(0xE0 | code >> 12);
      bytes[1] = (unsigned char)(0x80 | (code >> 6 & 0x3F));
      bytes[2] = (unsigned char)(0x80 | (code & 0x3F));
      size = 3;
    } else {
      bytes[0] = (unsigned char)(0xF0 | code >> 18);
      bytes[1] = (unsigned char)(0x80 | (code >> 12 & 0x3F));
      bytes[2] = (unsigned char)(0x80 | (code >> 6 & 0x3F));
      bytes[3] = (unsigned char)(0x80 | (code & 0x3F));
      size = 4;
    }
    if (*out_left < size) return Fail(E2BIG);
    memcpy(*out, bytes, size);
    *out += size, *out_left -= size, *in += used, *in_left -= used;
  }
  /* One byte left over is half a unit. */
  return *in_left == 0 ? 0 : Fail(EINVAL);
}

static size_t FromUtf8(int form, char** in, size_t* in_left, char** out, size_t* out_left) {
  while (*in_left > 0) {
    const unsigned char* p = (const unsigned char*)*in;
    unsigned code;
    size_t used;
    if (p[0] < 0x80) {
      code = p[0], used = 1;
    } else if ((p[0] & 0xE0) == 0xC0) {
      code = p[0] & 0x1F, used = 2;
    } else if ((p[0] & 0xF0) == 0xE0) {
      code = p[0] & 0x0F, used = 3;
    } else if ((p[0] & 0xF8) == 0xF0) {
      code = p[0] & 0x07, used = 4;
    } else {
      return Fail(EILSEQ);
    }
    /* Must come before the loop, which reads the continuation bytes. */
    if (*in_left < used) return Fail(EINVAL);
    for (size_t i = 1; i < used; ++i) {
      if ((p[i] & 0xC0) != 0x80) return Fail(EILSEQ);
      code = code << 6 | (p[i] & 0x3F);
    }
    /* The smallest code that needs each length, indexed by length. It refuses overlong forms: C0
       AF decodes to 0x2F, below the 0x80 that two bytes require. */
    static const unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[used] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
      return Fail(EILSEQ);
    }
    const size_t size = code >= 0x10000 ? 4 : 2;
    if (*out_left < size) return Fail(E2BIG);
    unsigned char* o = (unsigned char*)*out;
    if (size == 4) {
      /* U+1F600 less 0x10000 is 0xF600, whose top ten bits, 0x3D, give D83D and low ten, 0x200,
         give DE00. */
      WriteUnit(o, 0xD800 + ((code - 0x10000) >> 10), form);
      WriteUnit(o + 2, 0xDC00 + ((code - 0x10000) & 0x3FF), form);
    } else {
      WriteUnit(o, code, form);
    }
    *out += size, *out_left -= size, *in += used, *in_left -= used;
  }
  return 0;
}

size_t iconv(iconv_t converter, char** in, size_t* in_left, char** out, size_t* out_left) {
  const intptr_t handle = (intptr_t)converter;
  if (in == NULL || *in == NULL) return 0; /* no shift state to reset */
  const int form = (int)(handle / 4);
  return handle % 4 == kToUtf8 ? ToUtf8(form, in, in_left, out, out_left)
                               : FromUtf8(form, in, in_left, out, out_left);
}
