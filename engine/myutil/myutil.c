/* The C-runtime helper library: files and formatted text with their C-standard meaning. */
#define _GNU_SOURCE
#include "engine/MyUtilStubs.h"

#include <locale.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

FILE* my_fopen(const char* filename, const char* mode) {
    if (!filename || !mode)
        return NULL;
    return fopen(filename, mode);
}

/* A null stream gives EOF, the same result as a failed close. */
int my_fclose(FILE* stream) {
    return stream ? fclose(stream) : EOF;
}

/* A null stream reads as 0 items, which looks the same as end of file. */
size_t my_fread(void* buffer, size_t size, size_t count, FILE* stream) {
    return stream ? fread(buffer, size, count, stream) : 0;
}

size_t my_fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    return stream ? fwrite(buffer, size, count, stream) : 0;
}

int my_fseek(FILE* stream, long offset, int origin) {
    return stream ? fseek(stream, offset, origin) : -1;
}

long my_ftell(FILE* stream) {
    return stream ? ftell(stream) : -1L;
}

int my_fprintf(FILE* stream, const char* format, ...) {
    if (!stream)
        return -1;
    va_list args;
    va_start(args, format);
    int written = vfprintf(stream, format, args);
    va_end(args);
    return written;
}

/* Returns the length the whole text needs, so a result of size or more means it was cut: "12345"
   into size 4 stores "123" and returns 5. */
int my_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buffer, size, format, args);
    va_end(args);
    return written;
}

/* Made by the first my_strtod call and kept from then on; pthread_once lets several threads arrive
   together. */
static locale_t c_locale;
static pthread_once_t c_locale_once = PTHREAD_ONCE_INIT;

static void make_c_locale(void) {
    c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
}

/* Numbers use '.' whatever locale the process has set: "1,5" stops at the comma and gives 1. If
   the C locale could not be made, the current locale decides. */
double my_strtod(const char* text, char** end) {
    pthread_once(&c_locale_once, make_c_locale);
    if (c_locale)
        return strtod_l(text, end, c_locale);
    return strtod(text, end);
}

long my_strtol(const char* text, char** end, int base) {
    return strtol(text, end, base);
}

/* The position lives in the caller's state, so separate texts can be split in turn; delimiters in
   text are overwritten with zeros. */
char* my_strtok(char* text, const char* delimiters, char** state) {
    return strtok_r(text, delimiters, state);
}

int my_vsprintf(char* buffer, size_t size, const char* format, va_list args) {
    return vsnprintf(buffer, size, format, args);
}
