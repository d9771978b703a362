// The GUI's failure types: a processing step that fails raises one of these with a message
// meant for the user; code on the main loop shows what() in a message dialog.
#pragma once
#include <exception>
#include <string>
#include <utility>

namespace Vantelo {

class VanteloException : public std::exception {
public:
  explicit VanteloException(const std::string &message) : msg(message) {}
  ~VanteloException() override = default;
  const char *what() const noexcept override { return msg.c_str(); }

protected:
  std::string msg;
};

// Memory ran out: an allocation failed or an imaging library returned its out-of-memory code.
class OutOfMemoryException : public VanteloException {
public:
  explicit OutOfMemoryException(std::string message) : VanteloException(std::move(message)) {}
};

// An image file cannot be opened or decoded.
class CantOpenImageException : public VanteloException {
public:
  explicit CantOpenImageException(std::string message) : VanteloException(std::move(message)) {}
};

}  // namespace Vantelo
