// Scenarios over the device-tree interface: fixed sequences of calls whose
// arguments and results are written down line by line, so that two
// implementations can be compared call by call, in one process or through
// files written by another.
#pragma once

#include "tests/host/fdt/fdt_api.h"
#include "tests/host/fdt/fixtures.h"

#include <string>
#include <vector>

using transcript = std::vector<std::string>;

struct named_transcript {
    std::string name;
    transcript lines;
};

// Lookups over a tree lying at tree (8-byte aligned or not, totalsize
// readable): walks with and without depth, every path and name, every
// property name of the strings block on every node, and bad offsets.
transcript read_scenario(const fdt_api& fdt, const void* tree);

// Edits on copies of the tree: opening into buffers of several sizes and
// places, the sequence that builds the hand-over tree, properties created,
// grown, shrunk and rewritten in place, nodes added, reservations deleted
// from the last, packing; with room_edits, also edits that run out of room
// and a tree grown by many nodes and properties.
transcript edit_scenario(const fdt_api& fdt, const fixture& tree, bool room_edits);

// Empty trees in buffers of many sizes, and the hand-over tree built on one.
transcript empty_tree_scenario(const fdt_api& fdt);

// Properties created under names that the strings block holds already, as
// whole strings or as their tails, its last string among them, and under
// names it does not hold: whether an edit reuses a string or adds one, and
// which one, shows in the blob.
transcript name_reuse_scenario(const fdt_api& fdt, const fixture& tree);

// Header verdicts of a tree cut at every length (its totalsize cut with it).
transcript cut_scenario(const fdt_api& fdt, const fixture& tree);

// The verdict on a damaged tree and, when the header passes, the lookups and
// edits on it.
transcript damaged_scenario(const fdt_api& fdt, const fixture& tree);

// Transcripts in which the routines of fdt/ part from libfdt on purpose:
// properties whose length runs past the end of the blob, which libfdt reads
// with a length that wrapped around (behaviour_test.cpp checks ours).
bool deliberately_different(const std::string& transcript_name);

// Every scenario over every fixture of the folder that the build wrote.
std::vector<named_transcript> all_transcripts(const fdt_api& fdt, const std::string& folder);
