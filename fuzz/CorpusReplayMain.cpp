// Runs a fuzz target's entry point once over every file in the given folders, without libFuzzer,
// so that any compiler's sanitizer build replays the committed corpus as an ordinary test.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    LLVMFuzzerInitialize (&argc, &argv);
    int inputs = 0;
    for (int i = 1; i < argc; ++i)
    {
        for (const auto& entry : std::filesystem::directory_iterator (argv[i]))
        {
            if (!entry.is_regular_file())
                continue;
            std::ifstream file (entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (file)),
                                              std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
            ++inputs;
        }
    }
    std::printf ("replayed %d inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
