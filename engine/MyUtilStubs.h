/* The C-runtime helper library libmyutil.so: the engine's view of its twelve exports. The engine
 * never links it; it calls the exports through the ffapi::my_* pointers that the loader binds, and
 * the library includes this header for its own definitions. */
#ifndef TRX_MYUTIL_STUBS_H
#define TRX_MYUTIL_STUBS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#define TRX_MYUTIL_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

TRX_MYUTIL_API FILE* my_fopen(const char* filename, const char* mode);
TRX_MYUTIL_API int my_fclose(FILE* stream);
TRX_MYUTIL_API size_t my_fread(void* buffer, size_t size, size_t count, FILE* stream);
TRX_MYUTIL_API size_t my_fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
TRX_MYUTIL_API int my_fseek(FILE* stream, long offset, int origin);
TRX_MYUTIL_API long my_ftell(FILE* stream);
TRX_MYUTIL_API int my_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* C99: at most size bytes written, the last one a terminating zero. */
TRX_MYUTIL_API int my_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* Reads the number with "." as the decimal separator, whatever the process's locale. */
TRX_MYUTIL_API double my_strtod(const char* text, char** end);
TRX_MYUTIL_API long my_strtol(const char* text, char** end, int base);
/* strtok with the position in the caller's *state (text on the first call, NULL afterwards), so
 * parallel tasks never share it. */
TRX_MYUTIL_API char* my_strtok(char* text, const char* delimiters, char** state);
/* Formats into a buffer of the given size (cut, always terminated); returns the untruncated length. */
TRX_MYUTIL_API int my_vsprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif

#endif
