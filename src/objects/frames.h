// Frames: slot lookup through frame maps and supermaps, inheritance along
// _proto and _parent, the chain of argument frames, and SetSlot, which adds a
// slot by giving the frame a copy of its map one name longer.
#pragma once

#include "memory/ref.h"

namespace zvr {

// Whether the last lookup found its slot (a slot holding nil counts).
extern bool gSlotFound;
// The frame in which the last successful inherited or chained lookup found its
// slot. Not a root: read it at once.
extern Ref gFoundInFrame;

// frame must be a frame and name a symbol (callers check).
Ref GetOwnSlot(Ref frame, Ref name);
// _proto chain, then each _parent with its _proto chain. May allocate.
Ref GetInheritedSlot(Ref frame, Ref name);
// GetOwnSlot and GetInheritedSlot for callers that have just made the same
// checks themselves (frame a frame, name a symbol), which then cannot fail:
// the same answers without checking again.
Ref GetOwnSlotChecked(Ref frame, Ref name);
Ref GetInheritedSlotChecked(Ref frame, Ref name);
// Where GetOwnSlotChecked finds its slot: the slot's position in the frame,
// or kNoSlotIndex. Sets nothing.
inline constexpr uint32_t kNoSlotIndex = 0xFFFFFFFF;
uint32_t OwnSlotIndex(Ref frame, Ref name);
bool SetInheritedSlot(Ref frame, Ref name, Ref value);
Ref GetChainSlot(Ref frame, Ref name, Ref link);
Ref GetArgFrameVariable(Ref frame, Ref name);
Ref GetProtoSlot(Ref frame, Ref name);
bool SetArgFrameVariable(Ref frame, Ref name, Ref value);
// The instruction loop's short cuts for a path of one symbol, each doing what
// the full routine does when the answer lies in frame's own slots, and
// answering false, with nothing done, otherwise. GetOwnPathSlot is
// GetProtoSlot(frame, name) when frame itself has the slot and _proto is at
// hand (it sets slotFound and foundInFrame); SetExistingSlot is SetSlot(frame,
// name, value) when frame has the slot. frame must be a heap frame (for
// SetExistingSlot) or any frame, and name a symbol. Neither allocates.
bool GetOwnPathSlot(Ref frame, Ref name, Ref& value);
bool SetExistingSlot(Ref frame, Ref name, Ref value);

// Sets or adds the slot; stops with "SetSlot: read-only" on a read-only frame.
// May allocate; the arguments are protected during the call.
void SetSlot(Ref frame, Ref name, Ref value);

// The first level of a map chain, from level itself outwards, that names a
// slot (an array of two elements or more); nil when the chain ends before one
// does, at nil or at an array without even a supermap element. Levels that
// name nothing are stepped over. Stops with failure when a level is not an
// array or the levels that name nothing loop.
Ref FirstNamingMapLevel(Ref level, const char* failure);

}  // namespace zvr
