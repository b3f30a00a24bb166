// The routines of fdt/ against Debian's libfdt, in one process: every
// scenario over every fixture must give the same transcript.
#include "tests/host/fdt/libfdt_reference.h"
#include "tests/host/fdt/transcript_compare.h"

#include <string>

namespace {

const std::vector<named_transcript>& transcripts_of(const fdt_api& fdt) {
    static std::vector<named_transcript> ours, theirs;
    std::vector<named_transcript>& cache = &fdt == &our_fdt ? ours : theirs;
    if (cache.empty()) cache = all_transcripts(fdt, FDT_TEST_TREES);
    return cache;
}

// Compares the transcripts whose names end in kind.
void compare(const std::string& kind) {
    const auto& ours = transcripts_of(our_fdt);
    const auto& theirs = transcripts_of(reference_fdt());
    ASSERT_EQ(ours.size(), theirs.size());
    int compared = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (!of_kind(ours[i].name, kind) || deliberately_different(ours[i].name)) continue;
        ASSERT_EQ(ours[i].name, theirs[i].name);
        EXPECT_TRUE(same_transcript(theirs[i].lines, ours[i].lines)) << ours[i].name;
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST(FdtAgainstLibfdt, LookupsOnEveryTree) {
    compare(".read");
}
TEST(FdtAgainstLibfdt, EditsOnEveryTree) {
    compare(".edit");
}
TEST(FdtAgainstLibfdt, HeaderVerdictsOnTreesCutAtEveryLength) {
    compare(".cut");
}
TEST(FdtAgainstLibfdt, DamagedTrees) {
    compare(".damaged");
}
TEST(FdtAgainstLibfdt, EmptyTrees) {
    compare("empty-tree");
}
TEST(FdtAgainstLibfdt, NamesReusedFromTheStringsBlock) {
    compare(".names");
}

} // namespace
