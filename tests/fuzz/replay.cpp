// Runs a fuzz target without libFuzzer: over the files named on the command
// line, or else over a small fixed set of inputs (the empty one, a few
// single bytes, and blobs of a fixed-seed generator, half of them led by
// the first bytes of a real file). The test build links every target with it, so a
// change that breaks a target's build, or makes it fault on plain inputs,
// fails the tests; the coverage-guided runs stay a matter of hand work.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Headers the readers look for first, so that some blobs get past them.
const char *const replay_leads[] = {"solid ", "v 0 0 0\nf ", "0\nSECTION\n2\nHEADER\n", "KFM", "QCSF",
                                    "GIF89a", "\xFF\xD8\xFF\xC2", "II*", "BM"};

void replay_one(const std::vector<uint8_t> &in)
{
    // A null pointer for the empty input, as libFuzzer may pass.
    LLVMFuzzerTestOneInput(in.empty() ? nullptr : in.data(), in.size());
}

} // namespace

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    if (argc > 1) {
        for (int i = 1; i < argc; i++) {
            std::ifstream f(argv[i], std::ios::binary);
            if (!f) {
                std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
                return 1;
            }
            replay_one(std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}));
        }
        return 0;
    }
    size_t runs = 0;
    replay_one({});
    runs++;
    for (int b = 0; b < 256; b += 17, runs++)
        replay_one({(uint8_t)b});
    std::mt19937 gen(20261213);
    for (int i = 0; i < 40; i++, runs++) {
        std::vector<uint8_t> in(1 + gen() % 2048);
        for (uint8_t &c : in)
            c = (uint8_t)gen();
        if (i % 2) {
            const char *lead = replay_leads[(i / 2) % std::size(replay_leads)];
            for (size_t k = 0; lead[k] && k + 1 < in.size(); k++)
                in[k + 1] = (uint8_t)lead[k];
        }
        replay_one(in);
    }
    std::printf("replay: %zu inputs, no fault\n", runs);
    return 0;
}
