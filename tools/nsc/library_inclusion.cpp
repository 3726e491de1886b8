// Parses the runtime library's files and picks the functions a program
// needs: a call by name needs the function of that name; & and && need
// Stringer; <, >, <= and >= need the string comparisons. What a chosen
// function calls is chosen too; the library's own comparisons do not count
// (a library function that orders strings calls _StrCompare by name), so
// that a program using & does not get the string comparisons too.
#include "nsc/library_inclusion.h"

#include "nsc/lexer.h"
#include "nsc/parser.h"
#include "nsc/runtime_library.h"

namespace zvr::nsc {
namespace {

void CollectNeeds(const Node* n, bool withComparisons, std::set<std::string>& needs) {
  if (n == nullptr) return;
  if (n->kind == NodeKind::kCall) needs.insert(FoldedName(n->name));
  if (n->kind == NodeKind::kBinary) {
    switch (n->op) {
      case Op::kConcat:
      case Op::kConcatSpace:
        needs.insert(FoldedName("Stringer"));
        break;
      case Op::kLt:
      case Op::kGt:
      case Op::kLe:
      case Op::kGe:
        if (withComparisons) {
          needs.insert(FoldedName("_StrLessThan"));
          needs.insert(FoldedName("_StrGreaterThan"));
        }
        break;
      default:
        break;
    }
  }
  for (const NodePtr& k : n->kids) CollectNeeds(k.get(), withComparisons, needs);
}

}  // namespace

RuntimeLibrary::RuntimeLibrary(int firstFileIndex) {
  for (int i = 0; i < kRuntimeLibraryFileCount; ++i) {
    files_.push_back(ParseProgram(Tokenize(kRuntimeLibraryFiles[i].text, firstFileIndex + i)));
    for (const NodePtr& n : files_.back()) {
      if (n->kind == NodeKind::kFunc && !n->name.empty()) functions_[FoldedName(n->name)] = n.get();
    }
  }
}

std::vector<const Node*> RuntimeLibrary::Select(const std::vector<const Node*>& items,
                                                const std::set<std::string>& userFunctions) const {
  std::set<std::string> needs;
  for (const Node* n : items) CollectNeeds(n, true, needs);
  std::vector<const Node*> included;
  std::set<std::string> seen;
  std::vector<std::string> work(needs.begin(), needs.end());
  while (!work.empty()) {
    std::string name = work.back();
    work.pop_back();
    if (!seen.insert(name).second) continue;
    auto it = functions_.find(name);
    if (it == functions_.end() || userFunctions.count(name) != 0) continue;
    included.push_back(it->second);
    std::set<std::string> calls;
    CollectNeeds(it->second, false, calls);
    work.insert(work.end(), calls.begin(), calls.end());
  }
  return included;
}

bool RuntimeLibrary::Defines(const std::string& name) const { return functions_.count(FoldedName(name)) != 0; }

}  // namespace zvr::nsc
