// dirsearch.cpp - the wild-card search behind file arguments.
#include "platform.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

namespace plat {

std::vector<std::string> dir_search(const char* argument) {
  std::vector<std::string> names;
  if (!argument) return names;
  const char* slash = std::strrchr(argument, '/');
  std::string dir = slash ? std::string(argument, static_cast<size_t>(slash - argument + 1)) : "./";
  const char* pattern = slash ? slash + 1 : argument;
  if (!*pattern) return names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (!name_matches(pattern, name)) continue;
    struct stat st;
    if (::stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

bool name_matches(const char* argument, const char* name) {
  if (!argument || !name) return false;
  const char* slash = std::strrchr(argument, '/');
  const char* pattern = slash ? slash + 1 : argument;
  if (!*pattern) return false;
  if (name[0] == '.' && pattern[0] != '.') return false;
  // The wild characters are '*' and '?' only: '[' stands for itself (as
  // the bracket expression "[[]"), and so do ']' and '\\' (no escapes).
  std::string plain;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '[')
      plain += "[[]";
    else
      plain += *p;
  }
  return ::fnmatch(plain.c_str(), name, FNM_NOESCAPE) == 0;
}

}  // namespace plat
