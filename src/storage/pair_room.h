#pragma once

#include <string>

// A new pair's data file is sparse: creating it takes no room, and a disk without room would
// only show at a later write. Reserving its blocks up front makes the shortage show at once.
// Takes the room of the data file of the pair fileName (base name or either file name) without
// changing its size or content. Where the file system cannot reserve natively, the free room is
// checked against what the file still needs instead; the file is never written to reserve it.
// A shortage ends in the error exit with a message naming the room needed and free.
void reservePairRoom(const std::string& fileName);
