// Checks on the files the program reads by name before a reader library opens them.
#pragma once
#include <string>

// True when path names a regular file that can be opened for reading. The file is opened
// without blocking and the check is made on what was opened: a FIFO, a device or a folder
// under an image's or a settings file's name would otherwise hold the reader in open() or feed
// it endless bytes.
bool IsReadableRegularFile(const std::string &path);
