// Every scenario of tests/host/fdt, run on the ARM target against the
// transcripts that Debian's libfdt gave on the host.
#include "tests/host/fdt/transcript_compare.h"

#include <fstream>

namespace {

// The scenarios run once, on the first call, and the tests in this process share the result.
const std::vector<named_transcript>& ours() {
    static const std::vector<named_transcript> all = all_transcripts(our_fdt, FDT_TEST_TREES);
    return all;
}

// A missing file fails the test but does not stop it; the transcript returned is then empty.
transcript reference(const std::string& name) {
    std::ifstream in(std::string(FDT_REFERENCE) + "/" + name + ".txt");
    EXPECT_TRUE(in) << "no reference transcript " << name;
    transcript lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Goes on after a mismatch, so one run names every scenario of the kind that differs.
void compare(const std::string& kind) {
    int compared = 0;
    for (const named_transcript& t : ours()) {
        if (!of_kind(t.name, kind) || deliberately_different(t.name)) continue;
        EXPECT_TRUE(same_transcript(reference(t.name), t.lines)) << t.name;
        ++compared;
    }
    // Without this, a kind that matches no scenario would pass with nothing compared.
    EXPECT_GT(compared, 0);
}

TEST(FdtAgainstLibfdtTranscripts, LookupsOnEveryTree) {
    compare(".read");
}
TEST(FdtAgainstLibfdtTranscripts, EditsOnEveryTree) {
    compare(".edit");
}
TEST(FdtAgainstLibfdtTranscripts, HeaderVerdictsOnTreesCutAtEveryLength) {
    compare(".cut");
}
TEST(FdtAgainstLibfdtTranscripts, DamagedTrees) {
    compare(".damaged");
}
TEST(FdtAgainstLibfdtTranscripts, EmptyTrees) {
    compare("empty-tree");
}
TEST(FdtAgainstLibfdtTranscripts, NamesReusedFromTheStringsBlock) {
    compare(".names");
}

} // namespace
