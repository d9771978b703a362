// Small text helpers shared by the GUI.
#pragma once
#include <string>
#include <vector>

namespace VanteloUtils {

// Appends the pieces of s between delim characters to elems (not cleared first). Empty pieces
// between adjacent delimiters and before a leading delimiter are kept; a trailing delimiter
// yields no piece, and an empty s none at all.
std::vector<std::string> &split(const std::string &s, char delim, std::vector<std::string> &elems);
std::vector<std::string> split(const std::string &s, char delim);

// "{0}"-style message formatting: each "{n}" is replaced by args[n]. A text whose placeholders
// do not all match an argument, or that holds a stray brace, is returned unchanged: a message
// with a mistake in a translation must still reach the user, never throw.
std::string Format(const std::string &text, const std::vector<std::string> &args);

template <typename... T> std::string FormatText(const std::string &text, const T &...args) {
  return Format(text, std::vector<std::string>{std::string(args)...});
}

}  // namespace VanteloUtils
