// Reading back what the stand-in command-line program (fake_cli.cpp) recorded of one start.
#pragma once
#include <fstream>
#include <string>
#include <vector>

namespace fake_cli {

inline std::string Unhex(const std::string &h) {
  if (h == "-")
    return "";
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

struct Record {
  bool present = false;
  std::vector<std::string> args, env;
  std::string cwd;
  std::vector<int> fds;
};

// The record of set number set in the record folder rec.
inline Record Read(const std::string &rec, int set) {
  Record r;
  std::ifstream in(rec + "/set" + std::to_string(set) + ".txt");
  std::string key, value;
  while (in >> key >> value) {
    r.present = true;
    if (key == "arg")
      r.args.push_back(Unhex(value));
    else if (key == "env")
      r.env.push_back(Unhex(value));
    else if (key == "cwd")
      r.cwd = Unhex(value);
    else if (key == "fd")
      r.fds.push_back(std::stoi(value));
  }
  return r;
}

// Copies the stand-in to <bin>/vantelo-cli with its script beside it.
inline std::string Install(const std::string &bin, const std::string &rec, const std::string &conf) {
  const std::string program = bin + "/vantelo-cli";
  std::ifstream src(FAKE_CLI, std::ios::binary);
  std::ofstream(program, std::ios::binary) << src.rdbuf();
  std::ofstream(bin + "/fake-cli.conf") << "record=" << rec << "\n" << conf;
  return program;
}

}  // namespace fake_cli
