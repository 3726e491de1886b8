// PushFunction: finds the function of a send, resend, global call or call of a
// function value, checks it, and either pushes a complete call record (a
// CodeBlock, which the loop then runs) or runs it at once (a built-in or a
// native function). Calls of CodeBlocks already found fit, and the global
// functions of package names, are remembered.
#include "interp/call.h"

#include <cstring>

#include "globals/igfn.h"
#include "interp/global_env.h"
#include "interp/stacks.h"
#include "memory/heap.h"
#include "native/native_call.h"
#include "objects/frames.h"
#include "objects/symbols.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

constexpr uint32_t kClassHash = SymbolHash("class");
WellKnownSymbol classSymbol("class");

// Drops the record being built. While it lay on top with no function, a
// collection (interning _proto, _parent or class) refreshed nothing, so the
// cached addresses may still designate where the caller's objects were: they
// are derived again from the caller's record, which is on top once more.
void DropRecord() {
  --gDepth;
  RefreshCachedPointers();
}

// A call of a function value has no name; its reports end with this text,
// which is also how the dump shows such a record.
const char* NameText(Ref name) { return IsSymbol(name) ? SymbolText(name) : kUnnamedFunction; }

[[noreturn, gnu::cold]] void Fail(const char* message) {
  DropRecord();
  FatalError(message);
}

[[noreturn, gnu::cold]] void FailWithName(const char* prefix, Ref name) {
  DropRecord();
  FatalErrorWithName(prefix, NameText(name));
}

}  // namespace

namespace {

// Whether name is a symbol that SymbolsEqual would find equal to the heap
// symbol InternSymbol(text) gives: the same hash word and the same name.
bool IsSymbolFor(Ref name, uint32_t hash, const char* text) {
  if (!IsSymbol(name)) return false;
  uint32_t object = RefToPointer(name);
  uint32_t length = DataLength(object);
  if (length < 4 || ReadWord(object + kHeaderSize) != hash) return false;
  // The usual spelling, byte for byte, before the comparison without case.
  size_t textBytes = std::strlen(text) + 1;
  if (length >= 4 + textBytes && std::memcmp(DataAddress(object) + 4, text, textBytes) == 0) return true;
  return SymbolObjectNamed(object, text);
}

// The frame maps known to be plain for the class slot: no supermap, class as
// the first name. Only read-only (package) maps, which never change, are
// remembered, and only for the current symbol generation, which a new heap
// or new packages also start.
struct PlainMap {
  Ref map;
  uint32_t names;
  uint32_t generation;
};
constexpr uint32_t kPlainMapEntries = 8;
PlainMap plainMaps[kPlainMapEntries];

PlainMap& PlainMapEntry(Ref map) { return plainMaps[(map >> 3) & (kPlainMapEntries - 1)]; }

KnownClass codeBlockClass = {"CodeBlock", {0, 0}, 0, 0};

enum class FunctionKind { kCodeBlock, kNative, kNone };

// Interns class for a classification of function, which is protected
// meanwhile and holds its new Ref afterwards. The entry that protects it must
// fit whether or not the symbol is at hand.
void InternClassSymbol(Ref& function) {
  // The symbol class is interned for every classification, as a heap symbol
  // that the collector may drop between calls: the heap's use, and so what
  // option G reports, does not depend on the short cuts of the lookup. It is
  // at hand without interning while the symbol lives (symbol_index.h).
  RequireRefRoom(1);
  if (!classSymbol.IsCurrent()) {
    PushRef(function);
    classSymbol.Get();
    function = PopRef();
  }
}

// The class slot of a frame, class interned. plain is set when the answer is
// slot 0 because the frame's map is a package map without a supermap that
// names every slot with class first.
Ref ClassSlot(Ref function, bool& plain) {
  plain = false;
  // Every send classifies its method. Where GetOwnSlot's answer is plain, it
  // is slot 0, and the search is not needed.
  const uint8_t* host = HostAddress(RefToPointer(function));
  const Ref map = HostClassOrMap(host);
  PlainMap& known = PlainMapEntry(map);
  if (known.map == map && known.generation == gSymbolCacheGeneration) {
    if (known.names == HostSlotCount(host)) {
      plain = true;
      return HostSlot(host, 0);
    }
  } else if (IsArray(map)) {
    uint32_t mapObject = RefToPointer(map);
    uint32_t elements = SlotCount(mapObject);
    if (elements >= 2 && ObjectSlot(mapObject, 0) == kNil && IsSymbolFor(ObjectSlot(mapObject, 1), kClassHash, "class")) {
      const bool readOnly = IsReadOnly(map);
      if (readOnly) known = {map, elements - 1, gSymbolCacheGeneration};
      if (elements - 1 == HostSlotCount(host)) {
        plain = readOnly;
        return HostSlot(host, 0);
      }
    }
  }
  return GetOwnSlot(function, classSymbol.Cached());
}

// CodeBlocks found fit for a call whose map, class, instructions and literals
// lie in packages (or are not objects), none of which ever changes: any frame
// with that map and slot count and the same slots 0, 1, 2 and 4 is a CodeBlock
// that passes every check of a call of numArgs arguments but the one of its
// argFrame template (slot 3, checked at every call), and gives the loop the
// same code and literals. An entry holds for the symbol generation it was
// made in, which a new heap or new packages end. An entry made at a global
// call of a package function is found by that function's Ref, any other by
// its instructions.
struct FitCodeBlock {
  uint32_t generation;
  // The package function the entry was made from (0 for one in the heap),
  // whose argFrame template, a package frame too, passed its checks.
  Ref function;
  Ref argFrameTemplate;
  Ref map;
  uint32_t slots;
  Ref cls;
  Ref numArgs;
  int32_t numArgsValue;
  // What the loop takes from the function (instructions and literals among
  // it), but for the addresses of the code (taken afresh, through the
  // package's window) and of the argFrame.
  CachedFunction cached;
};
constexpr uint32_t kFitEntries = 32;
FitCodeBlock fitCodeBlocks[kFitEntries];

FitCodeBlock& FitEntry(Ref key) { return fitCodeBlocks[(key >> 3) & (kFitEntries - 1)]; }

// The entry made from function itself, a package function (so a frame), or
// nullptr.
const FitCodeBlock* KnownPackageFunction(Ref function) {
  const FitCodeBlock& fit = FitEntry(function);
  return fit.function == function && fit.generation == gSymbolCacheGeneration ? &fit : nullptr;
}

// The entry of the shape of function (a frame), or nullptr.
const FitCodeBlock* KnownFit(Ref function) {
  const uint8_t* host = HostAddress(RefToPointer(function));
  const uint32_t slots = HostSlotCount(host);
  if (slots < kCodeBlockSlots) return nullptr;
  const Ref instructions = HostSlot(host, kCodeBlockInstructions);
  const FitCodeBlock& fit = FitEntry(instructions);
  if (fit.cached.instructionsRef != instructions || fit.generation != gSymbolCacheGeneration) return nullptr;
  const Ref map = HostClassOrMap(host);
  if (fit.slots == slots && fit.map == map && fit.cls == HostSlot(host, kCodeBlockClass) &&
      fit.cached.literalsRef == HostSlot(host, kCodeBlockLiterals) && fit.numArgs == HostSlot(host, kCodeBlockNumArgs)) {
    return &fit;
  }
  return nullptr;
}

// Remembers function, which has just passed every check of a call, when all
// that the checks read of it but its argFrame template lies in packages.
// plain tells that its class came from slot 0 through a package map.
void RememberFit(CallKind kind, Ref function, bool plain) {
  if (!plain) return;
  const uint8_t* host = HostAddress(RefToPointer(function));
  const Ref cls = HostSlot(host, kCodeBlockClass);
  const Ref instructions = HostSlot(host, kCodeBlockInstructions);
  const Ref literals = HostSlot(host, kCodeBlockLiterals);
  if (!IsReadOnly(cls) || !IsReadOnly(instructions) || IsInHeap(literals)) return;
  const Ref map = HostClassOrMap(host);
  const Ref numArgs = HostSlot(host, kCodeBlockNumArgs);
  const uint32_t literalsObject = IsArray(literals) ? RefToPointer(literals) : 0;
  const bool readOnly = IsReadOnly(function);
  const CachedFunction cached = {nullptr, DataLength(RefToPointer(instructions)), literalsObject,
                                 literalsObject != 0 ? SlotCount(literalsObject) : 0, 0, 0, instructions, literals};
  FitEntry(readOnly && kind == kCallGlobal ? function : instructions) = {
      gSymbolCacheGeneration, readOnly ? function : 0, readOnly ? HostSlot(host, kCodeBlockArgFrame) : kNil, map,
      HostSlotCount(host), cls, numArgs, RefToInt(numArgs), cached};
}

// What F is, by its class slot, class interned first. A
// CodeBlock already found fit comes with its entry in fit; plain tells how
// the class of any other was found.
FunctionKind ClassifyFunction(CallKind kind, Ref& function, const FitCodeBlock*& fit, bool& plain) {
  fit = nullptr;
  plain = false;
  // A package function remembered is a frame; nothing of it ever changes.
  // (Looked for in global calls only: function values and methods are
  // mostly closures, copies in the heap, which KnownFit finds by shape.)
  const FitCodeBlock* known = kind == kCallGlobal ? KnownPackageFunction(function) : nullptr;
  if (known == nullptr && !IsFrame(function)) return FunctionKind::kNone;
  InternClassSymbol(function);
  // (The interning may have started another generation.)
  fit = known != nullptr && known->generation == gSymbolCacheGeneration ? known : KnownFit(function);
  if (fit != nullptr) return FunctionKind::kCodeBlock;
  const Ref functionClass = ClassSlot(function, plain);
  if (IsKnownClass(functionClass, codeBlockClass)) return FunctionKind::kCodeBlock;
  if (IsSymbolNamed(functionClass, "8086Function")) return FunctionKind::kNative;
  return FunctionKind::kNone;
}

// The record's argument checks: the Ref stack must hold them all.
void RequireArguments(uint16_t argCount) {
  if (gRefTop + 1 < static_cast<int>(argCount)) {
    DropRecord();
    RefStackUnderflow();
  }
}

// The name, the receiver and the function value come off the Ref stack one
// by one, each checked as it comes, so that a short stack is reported in the
// order of those checks. The record being built is dropped first.
Ref Take() {
  if (gRefTop < 0) {
    DropRecord();
    RefStackUnderflow();
  }
  return PopRef();
}

// Where the global functions frame holds the function of a name that lies
// in a package: its slot, while the frame's map and slot count are those of
// the time and neither a collection, a move, a store into a heap array (the
// frame's map lies in the heap) nor a store into a symbol (which starts a new
// symbol generation) has happened since: the widest lookup epoch, which
// steps with all of them.
struct GlobalFunctionSlot {
  Ref name;
  uint32_t stamp;
  Ref frame;
  Ref map;
  uint32_t slots;
  uint32_t index;
};
constexpr uint32_t kGlobalFunctionSlots = 16;
GlobalFunctionSlot globalFunctionSlots[kGlobalFunctionSlots];

GlobalFunctionSlot& GlobalFunctionEntry(Ref name) {
  return globalFunctionSlots[(name >> 3) & (kGlobalFunctionSlots - 1)];
}

// The global lookup of a name remembered by RememberGlobalFunction: the name
// was a symbol and the frame a frame then, and still is; the lookup would
// find the same slot, with no report on the way.
bool KnownGlobalFunction(Ref name, Ref& function) {
  const GlobalFunctionSlot& known = GlobalFunctionEntry(name);
  if (known.name != name || known.stamp != gLookupEpochs[kStoresEpoch] || known.frame != gGlobalFunctions) {
    return false;
  }
  const uint8_t* host = HostAddress(RefToPointer(known.frame));
  const Ref map = HostClassOrMap(host);
  if (map != known.map || HostSlotCount(host) != known.slots) return false;
  gSlotFound = true;
  function = HostSlot(host, known.index);
  return true;
}

// The function in slot index of the global functions frame, where the
// lookup of name found it; remembered when name lies in a package.
Ref RememberGlobalFunction(Ref name, uint32_t index) {
  const uint8_t* host = HostAddress(RefToPointer(gGlobalFunctions));
  if (IsReadOnly(name)) {
    GlobalFunctionEntry(name) = {name, gLookupEpochs[kStoresEpoch], gGlobalFunctions, HostClassOrMap(host), HostSlotCount(host),
                                 index};
  }
  return HostSlot(host, index);
}

// Finds the function of the call into function, with the record's name,
// receiver and implementor. Returns false when the call is already done
// without a record: a built-in global function, or a missing method of a
// send-if-defined or resend-if-defined.
bool FindFunction(CallKind kind, uint16_t argCount, CallRecord& record, Ref& function) {
  // The record's fields are roots: the name and the receiver are kept there
  // while the lookups intern _proto and _parent.
  function = kNil;
  switch (kind) {
    case kCallSend:
    case kCallSendIfDefined: {
      Ref name = Take();
      if (!IsSymbol(name)) Fail("PushFunction: message name must be a symbol");
      Ref receiver = Take();
      if (!IsFrame(receiver)) Fail("PushFunction: message receiver must be a frame");
      record.name = name;
      record.receiver = receiver;
      function = GetInheritedSlotChecked(receiver, name);
      break;
    }
    case kCallResend:
    case kCallResendIfDefined: {
      Ref name = Take();
      if (!IsSymbol(name)) Fail("PushFunction: message name must be a symbol");
      record.name = name;
      if (gDepth > 0) {
        Ref protoName = gProtoSymbol.Get();
        const CallRecord& caller = gFunctionStack[gDepth - 1];
        record.receiver = caller.receiver;
        Ref start = IsFrame(caller.implementor) ? GetOwnSlot(caller.implementor, protoName) : kNil;
        // A _proto that is not a frame ends the chain before it starts.
        if (IsFrame(start)) function = GetProtoSlot(start, record.name);
      }
      break;
    }
    case kCallGlobal: {
      Ref name = Take();
      if (KnownGlobalFunction(name, function)) {
        record.name = name;
        break;
      }
      if (!IsSymbol(name)) Fail("PushFunction: global function name must be a symbol");
      bool defined = false;
      if (IsFrame(gGlobalFunctions)) {
        const uint32_t index = OwnSlotIndex(gGlobalFunctions, name);
        gSlotFound = defined = index != kNoSlotIndex;
        if (defined) function = RememberGlobalFunction(name, index);
      }
      if (!defined) {
        DropRecord();
        CallIgfn(name, argCount);
        return false;
      }
      record.name = name;
      break;
    }
    case kCallInvoke:
      function = Take();
      break;
    default:
      Fail("PushFunction: invalid call kind");
  }

  if (kind <= kCallResendIfDefined) {
    if (function == kNil) {
      if (kind == kCallSendIfDefined || kind == kCallResendIfDefined) {
        RequireArguments(argCount);
        gRefTop = static_cast<int16_t>(gRefTop - argCount);
        DropRecord();
        PushRef(kNil);
        return false;
      }
      FailWithName("PushFunction: no method ", record.name);
    }
    record.implementor = gFoundInFrame;
  }
  return true;
}

// Makes record the running one for function, whose checks have passed:
// copies its argFrame template (a frame of enough slots) and fills in
// receiver, implementor and arguments. Returns the copy's host address.
// (Inlined at both calls: out of line it costs a call and a frame of its own.)
[[gnu::always_inline]] inline uint8_t* StartRecord(CallKind kind, uint16_t argCount, CallRecord& record, Ref function,
                                                   Ref argFrameTemplate) {
  record.function = function;
  // The one allocation of a call. The function, the arguments and the
  // record's fields are roots meanwhile; nothing local is used after it.
  record.argFrame = CloneObject(argFrameTemplate);
  uint8_t* frame = HostAddress(RefToPointer(record.argFrame));
  if (kind == kCallGlobal || kind == kCallInvoke) {
    // The template's receiver and implementor, which the copy keeps.
    record.receiver = HostSlot(frame, kArgFrameReceiver);
    record.implementor = HostSlot(frame, kArgFrameImplementor);
  } else {
    SetHostSlot(frame, kArgFrameReceiver, record.receiver);
    SetHostSlot(frame, kArgFrameImplementor, record.implementor);
  }
  const int first = gRefTop - argCount + 1;
  for (uint32_t i = 0; i < argCount; ++i) {
    SetHostSlot(frame, kArgFrameFirstArgument + i, gRefStack[first + static_cast<int>(i)]);
  }
  gRefTop = static_cast<int16_t>(gRefTop - argCount);
  return frame;
}

// Checks the CodeBlock function, copies its argFrame template for the
// record, fills in receiver, implementor and arguments, and makes the record
// the running one. A function that matched fit needs only the checks of the
// Ref stack and its argFrame template; when one of those fails, the full
// checks run and report.
void EnterCodeBlock(CallKind kind, uint16_t argCount, CallRecord& record, Ref function, const FitCodeBlock* fit,
                    bool plain) {
  if (fit != nullptr && fit->numArgsValue == static_cast<int32_t>(argCount)) {
    RequireArguments(argCount);
    const Ref argFrameTemplate = fit->function == function
                                     ? fit->argFrameTemplate
                                     : HostSlot(HostAddress(RefToPointer(function)), kCodeBlockArgFrame);
    if (fit->function == function ||
        (IsFrame(argFrameTemplate) && SlotCount(RefToPointer(argFrameTemplate)) >= kArgFrameFirstArgument + argCount)) {
      // The entry's objects lie in packages: the copy moves none of them,
      // and nothing it does makes another entry.
      uint8_t* frame = StartRecord(kind, argCount, record, function, argFrameTemplate);
      gCached = fit->cached;
      gCached.code = HostAddress(RefToPointer(fit->cached.instructionsRef)) + kHeaderSize;
      gCached.argFrame = RefToPointer(record.argFrame);
      gCached.argFrameSlots = HostSlotCount(frame);
      gCachedMoves = gObjectMoves;
      return;
    }
  }
  // Check the CodeBlock before anything is read from it by position or
  // written into a copy of its template.
  const uint8_t* code = HostAddress(RefToPointer(function));
  if (HostSlotCount(code) < kCodeBlockSlots) FailWithName("PushFunction: malformed function ", record.name);
  int32_t numArgs = RefToInt(HostSlot(code, kCodeBlockNumArgs));
  if (numArgs != static_cast<int32_t>(argCount)) {
    FailWithName("PushFunction: wrong number of parameters for ", record.name);
  }
  RequireArguments(argCount);
  Ref argFrameTemplate = HostSlot(code, kCodeBlockArgFrame);
  // Literals that are not an array (nil, in a function without any) count
  // as none: the loop checks every literal index against their count.
  if (!IsBinary(HostSlot(code, kCodeBlockInstructions)) || !IsFrame(argFrameTemplate) ||
      SlotCount(RefToPointer(argFrameTemplate)) < kArgFrameFirstArgument + argCount) {
    FailWithName("PushFunction: malformed function ", record.name);
  }
  RememberFit(kind, function, plain);

  uint8_t* frame = StartRecord(kind, argCount, record, function, argFrameTemplate);
  // What RefreshCachedPointers would derive, from objects already checked
  // (and taken again from the record: the copy may have moved them).
  code = HostAddress(RefToPointer(record.function));
  const Ref instructionsRef = HostSlot(code, kCodeBlockInstructions);
  const uint8_t* instructions = HostAddress(RefToPointer(instructionsRef));
  const Ref literals = HostSlot(code, kCodeBlockLiterals);
  const uint32_t literalsObject = IsArray(literals) ? RefToPointer(literals) : 0;
  gCached = {instructions + kHeaderSize, (HostHeader(instructions) >> 8) - kHeaderSize, literalsObject,
             literalsObject != 0 ? SlotCount(literalsObject) : 0, static_cast<uint32_t>(RefToPointer(record.argFrame)),
             HostSlotCount(frame), instructionsRef, literals};
  gCachedMoves = gObjectMoves;
}

}  // namespace

void PushFunction(CallKind kind, uint16_t argCount) {
  PollBreak();
  if (gDepth >= kFunctionStackSize - 1) FatalError("PushFunction: function stack size limit reached");
  SaveCallerCache();
  ++gDepth;
  CallRecord& record = gFunctionStack[gDepth];
  record = CallRecord{kNil, 0, kNil, kNil, kNil, kNil};

  Ref function;
  if (!FindFunction(kind, argCount, record, function)) return;

  // Classify: a CodeBlock is run by the loop, an 8086Function at once.
  const FitCodeBlock* fit;
  bool plain;
  switch (ClassifyFunction(kind, function, fit, plain)) {
    case FunctionKind::kCodeBlock:
      EnterCodeBlock(kind, argCount, record, function, fit, plain);
      return;
    case FunctionKind::kNative: {
      DropRecord();
      Ref result = DOSCall8086Function(function, argCount);
      PushRef(result);
      return;
    }
    case FunctionKind::kNone:
      FailWithName("PushFunction: not a function: ", record.name);
  }
}

}  // namespace zvr
