// The runtime library as a program sees it: its files parsed, and the
// choice of the functions that a program needs (those it calls or whose
// operators call them, with everything they call in turn), less those that
// the program defines itself.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "nsc/ast.h"

namespace zvr::nsc {

class RuntimeLibrary {
 public:
  // Parses the library; its files get the indexes firstFileIndex on.
  explicit RuntimeLibrary(int firstFileIndex);

  // The library functions that items need, in a fixed order;
  // userFunctions holds the folded names that the program defines.
  std::vector<const Node*> Select(const std::vector<const Node*>& items,
                                  const std::set<std::string>& userFunctions) const;

  // Whether the library defines a global function of this name.
  bool Defines(const std::string& name) const;

  // Every function of the library, by folded name.
  const std::map<std::string, const Node*>& Functions() const { return functions_; }

 private:
  std::vector<std::vector<NodePtr>> files_;
  std::map<std::string, const Node*> functions_;  // folded name -> definition
};

}  // namespace zvr::nsc
