// What a function needs from the code around it: the variable names that it
// (or a function nested in it) uses without declaring them, and whether it
// uses self. A global function that needs nothing of the install script is
// compiled as a plain function instead of a closure of it.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "nsc/ast.h"

namespace zvr::nsc {

struct FreeNames {
  std::unordered_set<std::string> names;  // FoldedName of each
  bool usesSelf = false;                  // self, a send to self, inherited
};

// The free names of the function node func (kFunc).
FreeNames FreeNamesOf(const Node* func);

// The names that top-level code assigns with := without declaring them
// anywhere in itself (FoldedName): at run time such an assignment may make
// a new local of the install script. items are the top-level items that are
// not named functions.
std::unordered_set<std::string> UndeclaredTopLevelAssignments(const std::vector<const Node*>& items);

// The names declared as locals (local, for, foreach) by n, not looking into
// functions or quotes; add is called with each, possibly more than once.
template <typename Add>
void ForEachDeclaredLocal(const Node* n, Add& add) {
  if (n == nullptr || n->kind == NodeKind::kFunc || n->kind == NodeKind::kQuote) return;
  if (n->kind == NodeKind::kLocal) {
    for (const std::string& s : n->names) add(s);
  } else if (n->kind == NodeKind::kFor) {
    add(n->name);
  } else if (n->kind == NodeKind::kForeach) {
    add(n->name2);
    add(n->name);
  }
  for (const NodePtr& k : n->kids) ForEachDeclaredLocal(k.get(), add);
}

}  // namespace zvr::nsc
