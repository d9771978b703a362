// POSIX stand-ins for the system services the command-line program names after their Windows
// counterparts, and the platform stubs.
#pragma once
#include <string>

typedef void *HINSTANCE;

// "/tmp" into str, cut to maxLen - 1 characters; returns the length written.
int GetTempPath(int maxLen, char *str);

// Builds "<lpPathName>/<lpPrefixString><number>" into *lpTempFileName. With uUnique 0 the
// number is unpredictable and the file is created exclusively (no link followed), private to
// the user (0600), and recorded for removal at exit; otherwise uUnique is the number and
// nothing is created. Returns 1 on success, 0 on failure (a name over 4095 characters, or a
// file that cannot be created).
int GetTempFileName(const std::string &lpPathName, const std::string &lpPrefixString, unsigned uUnique,
                    std::string *lpTempFileName);

// Dynamic libraries: "<libName>.so" loaded with lazy binding through the system's search path
// only (never the current folder); null on failure.
HINSTANCE LoadLibrary(const std::string &libName);
void *GetProcAddress(HINSTANCE lib, const char *func);
void FreeLibrary(HINSTANCE lib);
HINSTANCE FindLibrary(const std::string &libName);

int Is64Bit();
const char *getApplicationNameWithFullVersion();

// No shared-memory input on this platform: always -1.
int readSharedMemory(const char *map, int iMax, int jMax, int spp, int bps, unsigned char *dest);

// Leaves the image as it is; returns 1.
int rebrighten(int wImage, int hImage, int rowStrideOut, int sppImage, unsigned char *resultImage);
