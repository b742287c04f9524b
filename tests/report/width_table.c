/* Prints the ranges of detail/display_width.hpp from the C library's wcwidth() in
 * C.UTF-8: "0 first last" for no column, "2 first last" for two. A range runs on over
 * unassigned code points (wcwidth -1). Build: cc width_table.c -o width_table. */
#define _XOPEN_SOURCE 700
#include <locale.h>
#include <stdio.h>
#include <wchar.h>

int main(void) {
    if (setlocale(LC_ALL, "C.UTF-8") == NULL) {
        return 1;
    }
    for (int want = 0; want <= 2; want += 2) {
        long start = -1;
        long last = -1;
        for (long c = 0xA0; c <= 0x110000; c++) {
            const int width = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) ? wcwidth((wchar_t)c) : -9;
            if (width == want) {
                if (start < 0) {
                    start = c;
                }
                last = c;
            } else if (width != -1 && start >= 0) {
                printf("%d 0x%04lX 0x%04lX\n", want, start, last);
                start = -1;
            }
        }
    }
    return 0;
}
