// A note beside the world, gravlok.ok, of how its files stood when a visit
// last left them sound: which file each was, its length and when it last
// changed. A start that finds every file as noted need not check the whole
// world again; anything else that touched a file since (a killed visit, the
// sysop's tools, an editor, a copy or a restore) changes when it last
// changed, and the world is checked in full. The game files' bytes are
// never touched by it.
#pragma once

#include "platform/clock.h"
#include "platform/files.h"

namespace gravlok {

constexpr const char* kWorldStampFileName = "gravlok.ok";

// True only when the note is whole and every file it covers is the one it
// names, as long and last changed when it says, and noted after that
// change was made (the file system's clock had moved on since, so no later
// change can carry the same time).
bool WorldAsLastFoundSound(FileSystem& files);

// Notes the files as they stand now, after the last write of a visit that
// found the world sound. Not synced: a note lost in a power cut only means
// a check in full. Until the file system's clock has moved on past the
// files' last change it waits a moment; a note it cannot make is none, and
// with a clock that cannot tell the file system's time nothing is written.
void NoteWorldSound(FileSystem& files, Clock& clock);

}  // namespace gravlok
