// Runs the built prismora-measure as a child process, the way a user runs it.

#include "SyntheticSignals.h"

#include "measure/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this; it hands the child the environment of the test
// process.
extern char** environ;

namespace
{
struct ToolResult
{
    // Stays -1 if the tool could not be started, a value that neither an exit status (0 to 255)
    // nor a signal (128 and up) produces.
    int exitCode = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes as
// they are, which the PNG signature check relies on.
std::string readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A scratch directory of the test's own, removed with everything in it.
struct ScratchDirectory
{
    std::string path;
    ScratchDirectory()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/prismora-measure-test-XXXXXX";
        path = ::mkdtemp (pattern);
    }
    // Runs too when an ASSERT returns early from the test body, so a failed test also cleans up.
    ~ScratchDirectory() { std::system (("rm -rf '" + path + "'").c_str()); }
    std::string file (const std::string& name) const { return path + "/" + name; }
};

// Sends the child's output to files instead of pipes, so the child can write any amount while this
// process simply waits for it. The files live in a scratch directory that goes when the function
// returns, so their text is copied into the result first.
ToolResult runMeasure (const std::vector<std::string>& arguments)
{
    ScratchDirectory scratch;
    std::vector<std::string> storage { PRISMORA_MEASURE_TOOL };
    storage.insert (storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of storage, so storage must not grow or change between here and
    // the spawn.
    for (auto& text : storage)
        argv.push_back (text.data());
    argv.push_back (nullptr);

    const auto outPath = scratch.file ("out.txt"), errPath = scratch.file ("err.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // An empty standard input: a read in the child would see the end of the file instead of
    // waiting on the terminal.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ToolResult result;
    pid_t pid = 0;
    // argv[0] doubles as the path to run, with no search through PATH. The error comes back as the
    // return value, not through errno.
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
    {
        // ADD_FAILURE and not an ASSERT, which can only be used in a function returning void.
        ADD_FAILURE() << "cannot start " << PRISMORA_MEASURE_TOOL;
        return result;
    }
    int status = 0;
    waitpid (pid, &status, 0);
    // A child ended by a signal has no exit status; as in a shell it reads 128 plus the signal, so
    // 139 for signal 11.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    result.out = readFile (outPath);
    result.err = readFile (errPath);
    return result;
}

// Needs at least one channel, and all channels as long as the first, whose size sets the frame
// count. Numbers are written as they lie in memory, which matches the little-endian WAV layout on
// a little-endian machine.
void writeFloatWav (const std::string& path, const measure::Channels& channels, uint32_t rate)
{
    std::ofstream file (path, std::ios::binary);
    const auto count = (uint16_t) channels.size();
    const auto frames = (uint32_t) channels[0].size();
    auto u32 = [&file] (uint32_t v) { file.write (reinterpret_cast<const char*> (&v), 4); };
    auto u16 = [&file] (uint16_t v) { file.write (reinterpret_cast<const char*> (&v), 2); };
    file.write ("RIFF", 4);
    // The size of everything after this field: 36 more header bytes and the samples. 2.5 s of
    // stereo at 44.1 kHz is 110250 * 2 * 4 = 882000 bytes of samples, so 882036.
    u32 (36 + frames * count * 4);
    file.write ("WAVEfmt ", 8);
    u32 (16);
    // Format 3 is IEEE float; with 1, integer PCM, a reader would misread the samples.
    u16 (3);
    u16 (count);
    u32 (rate);
    u32 (rate * count * 4);
    u16 ((uint16_t) (count * 4));
    u16 (32);
    file.write ("data", 4);
    u32 (frames * count * 4);
    // Samples are interleaved: one from each channel for frame 0, then frame 1, and so on.
    for (uint32_t i = 0; i < frames; ++i)
        for (const auto& channel : channels)
            file.write (reinterpret_cast<const char*> (&channel[i]), 4);
}

using Row = std::vector<std::string>;

// The body rows of the two tables, by label: first the decay table's cells, then the tail table's.
struct Tables
{
    // Cell 0 of each row is its label, so the measures start at index 1.
    std::map<std::string, Row> decay, tail;
    // The labels in printed order, which the maps lose because they sort by key.
    std::vector<std::string> labels;
};

// Splits "| a | 1.5 |" into "a" and "1.5": the first bar is cut off, the rest is split at the bars
// and the spaces around each cell are trimmed. The line must not be empty; parseTables passes only
// lines that start with a bar.
Row cellsOf (const std::string& line)
{
    Row cells;
    std::stringstream stream (line.substr (1));
    std::string cell;
    while (std::getline (stream, cell, '|'))
    {
        const auto first = cell.find_first_not_of (' '), last = cell.find_last_not_of (' ');
        // A cell of spaces only has no first character to find, and substr from npos would throw.
        cells.push_back (first == std::string::npos ? "" : cell.substr (first, last - first + 1));
    }
    // Spaces after the closing bar would otherwise count as one more cell.
    if (!cells.empty() && cells.back().empty())
        cells.pop_back();
    return cells;
}

// Walks the text line by line and keeps two pieces of state: which table it is in and whether that
// table's header row is still to come. Tables are told apart by order, not by title: rows after
// the first heading go to decay, other rows to tail. A line starting with "Decay" or "Tail" counts
// as a heading, so other output must not begin that way.
Tables parseTables (const std::string& text)
{
    Tables tables;
    std::stringstream stream (text);
    std::string line;
    int table = -1;
    bool header = false;
    while (std::getline (stream, line))
    {
        if (line.rfind ("Decay", 0) == 0 || line.rfind ("Tail", 0) == 0)
        {
            ++table;
            header = true;
            continue;
        }
        // Skips prose and the "| ---" rule under the header row; neither touches the header flag.
        if (line.rfind ("| ", 0) != 0 || line.rfind ("| ---", 0) == 0)
            continue;
        if (header)
        {
            header = false;
            continue;
        }
        auto cells = cellsOf (line);
        // Only the decay table fills the labels, so each appears once though it has a row in both
        // tables.
        if (table == 0)
            tables.labels.push_back (cells[0]);
        (table == 0 ? tables.decay : tables.tail)[cells[0]] = cells;
    }
    return tables;
}

// Accepts a number with text after it, such as "1.5 s". A dash fails because strtod consumes
// nothing, and "nan" or "inf" fail because they parse but are not finite.
bool isFiniteNumber (const std::string& cell)
{
    char* end = nullptr;
    const double value = std::strtod (cell.c_str(), &end);
    return end != cell.c_str() && std::isfinite (value);
}

const std::string kDash = "\u2014";
} // namespace

// The default table through the real processor: every setting gives a value for every measure (the
// mixing time may be a dash: a tail that never settles within the search). Nothing here judges the
// engine's sound.
TEST (MeasureTool, DefaultTableGivesAValueForEveryMeasure)
{
    const auto result = runMeasure ({ "--wet", "--no-predelay" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto tables = parseTables (result.out);

    const std::vector<std::string> expected { "defaults",      "modDepth 0",  "diffusion 0",  "diffusion 100",
                                              "decayTime 0.2", "decayTime 1", "decayTime 8",  "decayTime 20",
                                              "decayTime 60",  "hfDamping 0", "hfDamping 50", "hfDamping 100" };
    // Must stop the test on a mismatch, since at() below would throw for a missing label.
    ASSERT_EQ (tables.labels, expected) << result.out;
    for (const auto& label : expected)
    {
        const auto& decay = tables.decay.at (label);
        ASSERT_EQ (decay.size(), 11u) << label;
        // The check for a number comes first, because stod throws on a cell that holds none.
        for (size_t c = 1; c < decay.size(); ++c)
            EXPECT_TRUE (isFiniteNumber (decay[c]) && std::stod (decay[c]) > 0.0)
                << label << ", column " << c << ": " << decay[c];

        ASSERT_TRUE (tables.tail.count (label)) << label;
        const auto& tail = tables.tail.at (label);
        ASSERT_EQ (tail.size(), 12u) << label;
        EXPECT_TRUE (isFiniteNumber (tail[1]) || tail[1] == kDash) << label << ", mixing time " << tail[1];
        // Only finite, not positive: these columns may rightly hold zero or negative values, such
        // as a correlation.
        for (size_t c = 2; c < tail.size(); ++c)
            EXPECT_TRUE (isFiniteNumber (tail[c])) << label << ", column " << c << ": " << tail[c];
    }
}

// A file with a known decay, through the file path of the tool: the same numbers the library gives.
TEST (MeasureTool, MeasuresAnImpulseResponseFile)
{
    ScratchDirectory scratch;
    constexpr double rate = 44100.0, t60 = 1.5;
    measure::Channels response;
    // Different seeds make the channels independent, which the correlation near 0 in the last tail
    // column depends on.
    for (unsigned seed = 1; seed <= 2; ++seed)
        response.push_back (synthetic::decayingNoise (rate, t60, 2.5, seed));
    writeFloatWav (scratch.file ("known.wav"), response, (uint32_t) rate);

    const auto result = runMeasure ({ "--ir", scratch.file ("known.wav"), "--plot", scratch.file ("known.png") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto tables = parseTables (result.out);
    ASSERT_EQ (tables.labels, std::vector<std::string> { "known (44.1 kHz)" }) << result.out;
    const auto& decay = tables.decay.at ("known (44.1 kHz)");
    // Each of these columns must come within 6 % of the decay the noise was made with: 1.41 to
    // 1.59 s.
    for (size_t c = 1; c <= 8; ++c)
        EXPECT_NEAR (std::stod (decay[c]), t60, 0.06 * t60) << "column " << c;
    const auto& tail = tables.tail.at ("known (44.1 kHz)");
    ASSERT_EQ (tail.size(), 6u) << "a file has no tone measures";
    EXPECT_LT (std::stod (tail[1]), 20.0) << "noise is mixed from the start";
    EXPECT_NEAR (std::stod (tail[5]), 0.0, 0.05) << "independent channels";
    // The eight bytes that open every PNG file.
    EXPECT_EQ (readFile (scratch.file ("known.png")).substr (0, 8), "\x89PNG\r\n\x1a\n");
}

// The saved response measured as a file gives the row the tool printed for it.
TEST (MeasureTool, SavedResponseMeasuresTheSameAsTheRender)
{
    ScratchDirectory scratch;
    const auto direct = runMeasure ({ "--wet", "--set", "decayTime=1", "--save-ir", scratch.file ("saved.wav") });
    ASSERT_EQ (direct.exitCode, 0) << direct.err;
    const auto again = runMeasure ({ "--ir", scratch.file ("saved.wav") });
    ASSERT_EQ (again.exitCode, 0) << again.err;

    const auto fromRender = parseTables (direct.out).decay.at ("decayTime 1");
    const auto fromFile = parseTables (again.out).decay.at ("saved (48.0 kHz)");
    ASSERT_EQ (fromRender.size(), fromFile.size());
    // Compares the printed text, so the values must agree to every digit shown. Column 0 is left
    // out: the labels differ by design.
    for (size_t c = 1; c < fromRender.size(); ++c)
        EXPECT_EQ (fromRender[c], fromFile[c]) << "column " << c;
}

TEST (MeasureTool, RefusesWhatItCannotMeasure)
{
    // Code 2 goes with a bad command line, code 1 with a well-formed one whose file cannot be
    // read.
    const struct
    {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        { { "--set", "noSuchKnob=1" }, 2, "unknown parameter 'noSuchKnob'" },
        { { "--set", "decayTime=500" }, 2, "'decayTime' must be from" },
        { { "--set", "decayTime" }, 2, "--set takes ID=VALUE pairs" },
        { { "--set" }, 2, "--set needs at least one" },
        { { "--jump", "wetDryMix=0" }, 2, "--jump takes ID=FROM:TO" },
        { { "--jump", "wetDryMix=0:400", "--set", "decayTime=1" }, 2, "--jump: 'wetDryMix' must be from" },
        { { "--plot", "decay.jpg" }, 2, "--plot takes a .png file name" },
        { { "--rate", "1000" }, 2, "--rate takes a sample rate" },
        { { "--loud" }, 2, "unknown option '--loud'" },
        { { "--ir", "/nonexistent/response.wav" }, 1, "does not exist" },
    };
    for (const auto& c : cases)
    {
        const auto result = runMeasure (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode) << c.arguments[0];
        EXPECT_NE (result.err.find (c.message), std::string::npos) << c.arguments[0] << ": " << result.err;
        // A refusal must leave standard output empty, so that a caller reading the tables never
        // gets half a result.
        EXPECT_EQ (result.out, "") << c.arguments[0];
    }
}
