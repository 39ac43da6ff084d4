// Support for end-to-end tests: temporary folders and runs of the built binary.
#include "e2e.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace convrt::e2e {

namespace {

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

}  // namespace

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "convrt-e2e-XXXXXX").string();
  char* p = ::mkdtemp(templ.data());
  path_ = p ? p : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(file(name), std::ios::binary);
  f << bytes;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

Run run(const std::string& binary, const TempDir& dir, const std::string& input,
        const std::vector<std::string>& args) {
  dir.write(".stdin", input);
  std::string cmd = "cd ";
  cmd += quote(dir.path());
  cmd += " && ";
  cmd += quote(binary);
  for (const std::string& a : args) {
    cmd += ' ';
    cmd += quote(a);
  }
  cmd += " < .stdin > .stdout 2> .stderr";
  const int rc = std::system(cmd.c_str());
  Run r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = dir.read(".stdout");
  r.err = dir.read(".stderr");
  std::error_code ec;
  for (const char* n : {".stdin", ".stdout", ".stderr"}) std::filesystem::remove(dir.file(n), ec);
  return r;
}

std::vector<std::string> crlf_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    const size_t e = bytes.find("\r\n", pos);
    if (e == std::string::npos) break;
    lines.push_back(bytes.substr(pos, e - pos));
    pos = e + 2;
  }
  if (pos < bytes.size()) lines.push_back(bytes.substr(pos));
  return lines;
}

std::string banner() {
  return " Corvandel ( KELDO )\n"
         "              Tessmark\n"
         "\n"
         "      Convert Synoptic Data Format To Excel \n"
         "\n"
         "      Station archive edition 1.0\n"
         "\n"
         "Enter Input File ==> With Format  SIIIYYMM.DAT\n"
         "Year >= 1992         For  Example S7450001.DAT\n";
}

}  // namespace convrt::e2e
