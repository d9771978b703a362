// A stand-in for the command-line program in batch tests. It reads what to do from
// "fake-cli.conf" beside its own file (the batch gives it no environment to read), records what
// it was started with, and plays a scripted driven-mode stream.
//
// fake-cli.conf, one key=value a line:
//   record=<folder>   where set<q>.txt and set<q>-x<i>.xmp are written
//   mode=stream|quick|silent
//   hang_set=<q>      this set never ends by itself
//   ignore_term=1     ...and outlives SIGTERM (noting its arrival in term<q>)
//   hold=1            stream mode: after the first two pieces of a line split over three
//                     writes, creates partial<q> and waits until a byte comes through the FIFO
//                     release<q> (both in the record folder) before it writes the rest
//   exit=<status>     exit status of every set (0 by default)
//
// set<q>.txt: "arg <hex>" per argument, "env <hex>" per environment entry, "cwd <hex>", "fd <n>"
// per open descriptor; hex keeps every byte exact.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string Hex(const std::string &s) {
  static const char *d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out.empty() ? "-" : out;
}

void WriteAll(const char *s, size_t n) {
  while (n > 0) {
    ssize_t w = write(1, s, n);
    if (w <= 0)
      _exit(3);
    s += w;
    n -= static_cast<size_t>(w);
  }
}
void Say(const char *s) { WriteAll(s, std::strlen(s)); }

// Where the SIGTERM handler notes the signal's arrival (set before the handler is installed).
char termNote[PATH_MAX];

void NoteTerm(int) {
  int fd = open(termNote, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0)
    close(fd);
}

std::map<std::string, std::string> ReadConf() {
  std::map<std::string, std::string> conf;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0)
    return conf;
  std::string path(exe, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + "fake-cli.conf";
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::string::size_type eq = line.find('=');
    if (eq != std::string::npos)
      conf[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return conf;
}

}  // namespace

int main(int argc, char **argv) {
  // Descriptors first, before this program opens anything of its own.
  std::vector<int> fds;
  if (DIR *d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.')
        continue;
      int fd = std::atoi(e->d_name);
      if (fd != own)
        fds.push_back(fd);
    }
    closedir(d);
  }
  std::map<std::string, std::string> conf = ReadConf();
  int set = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-q") == 0)
      set = std::atoi(argv[i + 1]);

  const std::string rec = conf["record"];
  const bool hangs = !conf["hang_set"].empty() && std::atoi(conf["hang_set"].c_str()) == set;
  // Before the record: a test that has seen the record may stop the set at once.
  if (hangs && conf["ignore_term"] == "1") {
    std::snprintf(termNote, sizeof termNote, "%s/term%d", rec.c_str(), set);
    signal(SIGTERM, NoteTerm);
  }
  if (!rec.empty()) {
    std::ostringstream o;
    for (int i = 0; i < argc; ++i)
      o << "arg " << Hex(argv[i]) << "\n";
    for (char **e = environ; *e; ++e)
      o << "env " << Hex(*e) << "\n";
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
      o << "cwd " << Hex(cwd) << "\n";
    for (int fd : fds)
      o << "fd " << fd << "\n";
    int x = 0;
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::strcmp(argv[i], "-x") != 0)
        continue;
      std::ifstream src(argv[i + 1], std::ios::binary);
      std::ofstream dst(rec + "/set" + std::to_string(set) + "-x" + std::to_string(x++) + ".xmp",
                        std::ios::binary);
      dst << src.rdbuf();
    }
    std::ofstream(rec + "/set" + std::to_string(set) + ".txt") << o.str();
  }

  const std::string mode = conf["mode"];
  if (mode == "stream") {
    Say("1010\n1103\n5000\n1100 2\n");  // several lines in one write
    const char *pieces[] = {"12", "01 ", "0\n"};
    const bool hold = conf["hold"] == "1" && !rec.empty();
    for (int i = 0; i < 3; ++i) {  // one line over three writes
      Say(pieces[i]);
      if (hold && i == 1) {
        const std::string q = std::to_string(set);
        std::ofstream(rec + "/partial" + q) << "";
        int fifo = open((rec + "/release" + q).c_str(), O_RDONLY);
        char byte;
        if (fifo < 0 || read(fifo, &byte, 1) != 1)
          _exit(4);
        close(fifo);
      } else if (!hold) {
        usleep(200000);
      }
    }
    Say("Bad file name \xe9t\xe9.jpg\n");  // a Latin-1 byte
    Say("Right after calling the merge\n");
    Say("1750\n-\n1102 1\n");
    Say("Last words");  // no line end
  } else if (mode == "quick") {
    Say("1103\n1201 0\n5000\n");
  }
  if (hangs) {
    Say("1103\n");
    for (;;)
      pause();
  }
  return conf["exit"].empty() ? 0 : std::atoi(conf["exit"].c_str());
}
