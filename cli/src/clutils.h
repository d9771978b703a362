// File-name utilities of the command-line program.
#pragma once
#include <string>

// File type codes of DetermineTypeFichier beyond the extension table: TIFF files handled as
// camera RAW files, and input taken from shared memory.
enum { kTypeTifAsRaw = 20, kTypeSharedMemory = -1000 };

// The part of nomfic after its last "/" cut at its last "." (one leading "\" dropped).
// Returns 1 when an extension was cut, else 0.
int FicherSeulEtSansExt(const std::string &nomfic, std::string *ficSeul);

// The leading characters fic1 and fic2 share into *resStr (made empty when fewer than
// minSeuilLen); returns their count.
int DebutCommun(const std::string &fic1, const std::string &fic2, int minSeuilLen, std::string *resStr);

// File type code from the three characters after the last "." of the path (all lower or all
// upper case): 1 TIFF, 2 JPEG, 3 PSD (".psd", and ".psb" for a large document), 5 Radiance,
// 6 OpenEXR, 10..26 camera RAW; 0 unknown; -1 when the text from the last "." on is shorter
// than four characters.
int DetermineTypeFichier(const std::string &nomfic);

// val truncated toward zero, plus 1 when the remaining fraction is above 0.5.
int arrondi(float val);
