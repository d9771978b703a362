/*
 * Splits text at a delimiter and fills numbered placeholders through fmt.
 */
#include "stringutils.h"

#include <fmt/args.h>
#include <fmt/format.h>

#include <sstream>

namespace VanteloUtils {

std::vector<std::string> &split(const std::string &s, char delim, std::vector<std::string> &elems) {
  std::stringstream stream(s);
  std::string item;
  // "a,,b," gives "a", "" and "b": after the last comma nothing is left to read, so getline fails
  // and adds no piece.
  while (std::getline(stream, item, delim))
    elems.push_back(item);
  return elems;
}

std::vector<std::string> split(const std::string &s, char delim) {
  std::vector<std::string> elems;
  split(s, delim, elems);
  return elems;
}

std::string Format(const std::string &text, const std::vector<std::string> &args) {
  // The number of arguments is known only at run time, which rules out fmt's fixed argument lists.
  fmt::dynamic_format_arg_store<fmt::format_context> store;
  for (const std::string &a : args)
    store.push_back(a);
  try {
    return fmt::vformat(text, store);
  } catch (const std::exception &) {
    // fmt reports a bad placeholder, an index past the arguments or a stray brace.
    return text;
  }
}

}  // namespace VanteloUtils
