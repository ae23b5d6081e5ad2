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
  // The folder part stays in each name, as given, less any leading "./"
  // ("./a.c" names a.c, "./src/*.c" src/a.c).
  std::string kept = dir;
  if (!slash) kept.clear();
  while (kept.size() >= 2 && kept[0] == '.' && kept[1] == '/') {
    size_t next = kept.find_first_not_of('/', 1);
    kept.erase(0, next == std::string::npos ? kept.size() : next);
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (!name_matches(pattern, name)) continue;
    struct stat st;
    if (::stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(kept + name);
  }
  ::closedir(d);
  return names;
}

bool name_matches(const char* argument, const char* name) {
  if (!argument || !name) return false;
  // A name with a folder part matches an argument with the same folder
  // part (less leading "./"), the last parts by the pattern.
  while (argument[0] == '.' && argument[1] == '/') {
    argument += 2;
    while (*argument == '/') ++argument;
  }
  const char* slash = std::strrchr(argument, '/');
  const char* name_slash = std::strrchr(name, '/');
  const size_t folder = slash ? static_cast<size_t>(slash - argument) : 0;
  const size_t name_folder = name_slash ? static_cast<size_t>(name_slash - name) : 0;
  if (folder != name_folder || std::strncmp(argument, name, folder) != 0 || !slash != !name_slash) return false;
  if (name_slash) name = name_slash + 1;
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
