/* Windrelle CTI Server: the interface of functions that scripts call in
 * external libraries (DllLoad(, DllFunction(, then name(a, b, ...)).
 *
 * A library exports, for each function, a C symbol
 *
 *     int Name(int count, WindrelleArg* args);
 *
 * count is the number of arguments, args one record per argument in the order
 * the script wrote them. The return value becomes the statement's result.
 *
 * Build with:  cc -shared -fPIC -o libmine.so mine.c
 * and load from a script with DllLoad("/path/libmine.so", h). A name without a
 * slash is searched for in the current directory first, then where the dynamic
 * linker looks; "mine.dll" that cannot be found is tried as "mine.so".
 *
 * Lookup of Name: the symbol Name, then "_Name@8" (the decorated name of a
 * Windows build). On ELF a name with '@' denotes a symbol version, so the
 * decorated form is also looked up as "_Name" of version "8", and then as the
 * plain symbol "_Name".
 *
 * Records (64-bit, natural alignment, 32 bytes each):
 *   type     the argument's type: 0 NULL, 1 string, 2 integer, 3 floating,
 *            4 map, 5 function
 *   text     zero-terminated bytes: for a string its text, otherwise a single
 *            zero byte. The function may change the bytes in place, within
 *            their length; a string variable then holds the changed bytes.
 *   intValue the integer (for a string its length + 1)
 *   unused   not set
 *   floatValue the floating value
 *
 * After a normal return, for each argument that is a variable (not a constant)
 * the script gets back type, intValue and floatValue: setting type to 2 and
 * intValue to 7 leaves the variable holding the integer 7; type 3 gives the
 * floating value, 0 NULL, 1 keeps (or makes) a string. Types 4 and 5 are not
 * taken back (a map or function cannot be made from a number).
 *
 * Threads: every line calls on its own thread, with no lock held; a library
 * used by several lines must be safe for concurrent calls.
 *
 * Faults: a C++ exception that leaves the function is caught; the call then
 * returns -100 and the run log gets "DllRun Err: Name(): what()". A crash inside
 * the function (a bad pointer, an abort) cannot be recovered from safely and
 * ends the server process, like any other crash: test libraries before use.
 */
#ifndef WINDRELLE_DLL_H
#define WINDRELLE_DLL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WindrelleArg {
    int32_t type;
    char* text;
    int32_t intValue;
    int32_t unused;
    double floatValue;
} WindrelleArg;

typedef int (*WindrelleFunction)(int count, WindrelleArg* args);

#ifdef __cplusplus
}
#endif

#endif /* WINDRELLE_DLL_H */
