// The names of the game files in the game directory.
#pragma once

namespace gravlok {

constexpr const char* kOptionsFileName = "options.dat";
constexpr const char* kJoinFileName = "joinfile.dat";
constexpr const char* kMapFileName = "map.dat";
constexpr const char* kPlayerFileName = "player.dat";
constexpr const char* kMessageFileName = "smallmsg.msg";
constexpr const char* kCourierFileName = "courrier.dat";
constexpr const char* kGangFileName = "npc.dat";
// Present while a visit may have changed the world and not yet finished:
// a start that finds it knows the last visit died and mends the world.
constexpr const char* kVisitNoteFileName = "gravlok.run";
// The changes on their way to the game files (journal.h); empty between
// visits and commands.
constexpr const char* kJournalFileName = "gravlok.jnl";

}  // namespace gravlok
