// project_items.h - test support: every item of an Item File, by name.
//
// For tests of the tools that keep a Project File: the whole contents as a
// map from item name to body, read through the Item File's one walker, so
// that a test can compare a file before and after a run item by item.
#pragma once

#include <map>
#include <string>

namespace stower_test {

using Items = std::map<std::string, std::string>;

// Opens the file read-only, walks every group and closes it again.  Empty
// when the file cannot be opened as an Item File.
Items project_items(const std::string& path);

// One line per item, "NAME = BODY" with bytes outside printable ASCII as
// \xHH: for readable failure messages.
std::string describe(const Items& items);

}  // namespace stower_test
