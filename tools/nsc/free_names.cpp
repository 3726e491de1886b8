// Free names of functions and the undeclared assignments of top-level code,
// by walks over the syntax tree that follow the compiler's scoping: a
// function's parameters and locals (wherever declared in its body) are its
// own; every other variable name is looked up at run time.
#include "nsc/free_names.h"

namespace zvr::nsc {
namespace {

using NameSet = std::unordered_set<std::string>;

// Collects into free the names used in n that are not in own, recursing
// into nested functions with their own scopes.
void Walk(const Node* n, const NameSet& own, FreeNames& free);

void WalkFunction(const Node* func, const NameSet* outer, FreeNames& free) {
  NameSet own;
  for (const std::string& p : func->names) own.insert(FoldedName(p));
  auto add = [&](const std::string& name) {
    if (!name.empty()) own.insert(FoldedName(name));
  };
  ForEachDeclaredLocal(func->Kid(0), add);
  FreeNames inner;
  Walk(func->Kid(0), own, inner);
  for (const std::string& name : inner.names) {
    if (outer == nullptr || outer->count(name) == 0) free.names.insert(name);
  }
  // A closure's self is that of the function that makes it.
  free.usesSelf = free.usesSelf || inner.usesSelf;
}

void Walk(const Node* n, const NameSet& own, FreeNames& free) {
  if (n == nullptr) return;
  switch (n->kind) {
    case NodeKind::kQuote:
      return;  // quoted functions are plain, with no lexical scope
    case NodeKind::kFunc:
      WalkFunction(n, &own, free);
      return;
    case NodeKind::kIdent:
      if (own.count(FoldedName(n->name)) == 0) free.names.insert(FoldedName(n->name));
      return;
    case NodeKind::kSelf:
    case NodeKind::kResend:
      free.usesSelf = true;
      break;
    case NodeKind::kSend:
      if (n->Kid(0) == nullptr) free.usesSelf = true;
      break;
    default:
      break;
  }
  for (const NodePtr& k : n->kids) Walk(k.get(), own, free);
}

void CollectAssignments(const Node* n, const NameSet& declared, NameSet& out) {
  if (n == nullptr || n->kind == NodeKind::kFunc || n->kind == NodeKind::kQuote) return;
  if (n->kind == NodeKind::kAssign && n->Kid(0)->kind == NodeKind::kIdent) {
    std::string name = FoldedName(n->Kid(0)->name);
    if (declared.count(name) == 0) out.insert(name);
  }
  for (const NodePtr& k : n->kids) CollectAssignments(k.get(), declared, out);
}

}  // namespace

FreeNames FreeNamesOf(const Node* func) {
  FreeNames free;
  WalkFunction(func, nullptr, free);
  return free;
}

NameSet UndeclaredTopLevelAssignments(const std::vector<const Node*>& items) {
  NameSet declared = {FoldedName("partFrame"), FoldedName("removeFrame")};
  auto add = [&](const std::string& name) {
    if (!name.empty()) declared.insert(FoldedName(name));
  };
  for (const Node* n : items) ForEachDeclaredLocal(n, add);
  NameSet out;
  for (const Node* n : items) CollectAssignments(n, declared, out);
  return out;
}

}  // namespace zvr::nsc
