// Reading settings XMP files: the metadata library's reader, with the numeric locale set to
// "POSIX" around the call so that decimal points read the same whatever the user's locale.
#pragma once

// As read_xmp: with settingsType -1 the file's method code; otherwise fills params (60 floats)
// when the file holds that method. Negative when the file cannot be read.
int ReadSettingsFile(const char *path, int settingsType, float *params);
