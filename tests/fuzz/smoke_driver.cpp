// fuzz_smoke: runs the fuzz targets without libFuzzer, as the test command does.
//
//   fuzz_smoke TARGET [--mutations N] [--seed S] PATH...
//
// Every regular file under the paths (directories are walked) is one input; each is run
// once, in name order, then N inputs made from them by a fixed sequence of mutations
// (byte flips, inserts, deletions, duplicated ranges, splices), so that a run repeats
// exactly. A crash, a sanitizer report or a target's own abort fails the run; the input
// that was running is named on standard error first.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#define WINDRELLE_FUZZ_TARGET(name) \
    extern "C" int name##_OneInput(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef WINDRELLE_FUZZ_TARGET

namespace {

using OneInput = int (*)(const uint8_t*, size_t);

struct Target {
    const char* name;
    OneInput run;
};

const Target kTargets[] = {
#define WINDRELLE_FUZZ_TARGET(name) {#name, name##_OneInput},
#include "fuzz_targets.inc"
#undef WINDRELLE_FUZZ_TARGET
};

constexpr size_t kMaxMutatedSize = 64 * 1024;

struct Input {
    std::string name;
    std::string bytes;
};

void Collect(const std::filesystem::path& path, std::vector<Input>* inputs) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
            if (entry.is_regular_file()) Collect(entry.path(), inputs);
        }
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fuzz_smoke: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    inputs->push_back({path.string(), std::string(std::istreambuf_iterator<char>(in), {})});
}

// xorshift64*: the same inputs on every machine.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed ? seed : 1) {}
    uint64_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 2685821657736338717ull;
    }
    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }

  private:
    uint64_t state_;
};

std::string Mutate(const std::vector<Input>& inputs, Random& random) {
    std::string bytes = inputs.empty() ? std::string() : inputs[random.Below(inputs.size())].bytes;
    const size_t steps = 1 + random.Below(4);
    for (size_t s = 0; s < steps; ++s) {
        const size_t at = random.Below(bytes.size() + 1);
        switch (random.Below(6)) {
            case 0:  // flip a bit
                if (!bytes.empty())
                    bytes[random.Below(bytes.size())] ^= static_cast<char>(1u << random.Below(8));
                break;
            case 1:  // insert a byte, often an interesting one
                bytes.insert(at, 1, "\0\n\r\"(),;{}=+*/%[]\\\xff\x80"[random.Below(21)]);
                break;
            case 2:  // delete a range
                bytes.erase(at, random.Below(16));
                break;
            case 3: {  // duplicate a range, so that lines and expressions grow
                const size_t from = random.Below(bytes.size() + 1);
                const std::string piece = bytes.substr(from, 1 + random.Below(64));
                for (size_t n = 1 + random.Below(8); n > 0 && bytes.size() < kMaxMutatedSize; --n)
                    bytes.insert(at, piece);
                break;
            }
            case 4: {  // splice a piece of another input
                if (inputs.empty()) break;
                const std::string& other = inputs[random.Below(inputs.size())].bytes;
                const size_t from = random.Below(other.size() + 1);
                bytes.insert(at, other.substr(from, random.Below(256)));
                break;
            }
            default:  // overwrite a byte with a random one
                if (!bytes.empty())
                    bytes[random.Below(bytes.size())] = static_cast<char>(random.Next());
                break;
        }
        if (bytes.size() > kMaxMutatedSize) bytes.resize(kMaxMutatedSize);
    }
    return bytes;
}

void RunOne(const Target& target, std::string_view name, const std::string& bytes) {
    // Named before it runs: a crash report that follows belongs to this input.
    std::fprintf(stderr, "fuzz_smoke: %s <- %.*s (%zu bytes)\n", target.name,
                 static_cast<int>(name.size()), name.data(), bytes.size());
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());  // exact size: over-reads show
    // An empty input still comes with a valid pointer, as from libFuzzer: the targets
    // hand it to fwrite and memcpy, which must not get a null pointer.
    static uint8_t empty = 0;
    target.run(copy.empty() ? &empty : copy.data(), copy.size());
}

// Targets work in a private directory of their own under /tmp: removed at the end.
void RemoveTargetDirectory() {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return;
    if (std::strncmp(cwd, "/tmp/windrelle_", 15) != 0) return;
    if (::chdir("/") != 0) return;
    std::error_code ec;
    std::filesystem::remove_all(cwd, ec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_smoke TARGET [--mutations N] [--seed S] PATH...\n");
        return 2;
    }
    const Target* target = nullptr;
    for (const Target& t : kTargets) {
        if (std::strcmp(t.name, argv[1]) == 0) target = &t;
    }
    if (target == nullptr) {
        std::fprintf(stderr, "fuzz_smoke: no target %s\n", argv[1]);
        return 2;
    }
    long mutations = 0;
    uint64_t seed = 1;
    std::vector<Input> inputs;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mutations") == 0 && i + 1 < argc) {
            mutations = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            Collect(argv[i], &inputs);
        }
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const Input& a, const Input& b) { return a.name < b.name; });

    for (const Input& input : inputs)
        RunOne(*target, input.name, input.bytes);
    Random random(seed);
    for (long m = 0; m < mutations; ++m) {
        const std::string bytes = Mutate(inputs, random);
        RunOne(*target, "mutation " + std::to_string(m), bytes);
    }
    RemoveTargetDirectory();
    std::fprintf(stderr, "fuzz_smoke: %s ran %zu inputs and %ld mutations\n", target->name,
                 inputs.size(), mutations);
    return 0;
}
