// The autosave slots of a player's data folder: "autosave.puasave",
// "autosave-2.puasave", … up to kAutosaveSlots, each with a lock file beside
// it ("….lock") that a running player holds (flock) for as long as it
// writes that slot. So two players with one home never write over each
// other's game, and every game can be continued. Both players keep their
// autosaves so, each in its own folder.
//
// Failures: none thrown; a lock that cannot be taken is -1 with errno set.
// Threads: any.
#ifndef PUA_ENGINE_SESSION_AUTOSAVE_SLOTS_H_
#define PUA_ENGINE_SESSION_AUTOSAVE_SLOTS_H_

#include <string>
#include <vector>

namespace pua {

// The most slots, and so players that keep an autosave at once.
inline constexpr int kAutosaveSlots = 64;

// The autosave of slot `slot` (from 1) in `folder`.
std::string AutosavePath(const std::string& folder, int slot);
// The slot of the autosave `path` in `folder`, or 0.
int AutosaveSlotOf(const std::string& folder, const std::string& path);
// Takes the lock of slot `slot`: its descriptor, to be closed to let go, or
// -1 (errno set) when another player holds it or it cannot be made. A
// second lock of a slot this player holds fails too.
int LockAutosaveSlot(const std::string& folder, int slot);
// Takes the first slot no other player holds, making `folder` first; 0 with
// `error` (an errno) when none can be had. `fd` gets the lock.
int TakeFreeAutosaveSlot(const std::string& folder, int& fd, int& error);
// The autosaves of `folder` that exist and that no running player writes,
// `own` (this player's slot, 0 for none) first, then the newest first.
std::vector<std::string> ContinuableAutosaves(const std::string& folder, int own);

}  // namespace pua

#endif  // PUA_ENGINE_SESSION_AUTOSAVE_SLOTS_H_
