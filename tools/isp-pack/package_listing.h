// What the program reads from a package, as text: the same firmware code the program runs.
#pragma once

#include <string>

namespace isp::pack {

// Lists the package at `path`: the set listing, the sorted list entries, every block's number,
// kind, N, memory profile, type, header status, version text, language and identifier, and the
// messages reading the set raises. Returns the text; `ok` tells whether every block loaded, no
// error was raised and the package holds a usable set: a default firmware loads and nothing ends
// the program, which would otherwise exit with 1.
std::string ListPackage(const std::string& path, bool* ok);

}  // namespace isp::pack
