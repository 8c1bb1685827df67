// The MD5 core built for the build machine with AddressSanitizer and UBSan: the RFC 1321 suite,
// a million "a", and random split points over exactly sized heap blocks (so any read past the
// input is caught). Prints one line per failure and a closing "N passed, N failed" line.
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "support/Md5Digest.h"

namespace {

int g_passed = 0;
int g_failed = 0;

void Check(const std::string& name, const std::string& expected, const std::string& actual) {
    if (expected == actual) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("FAILED %s: expected %s, got %s\n", name.c_str(), expected.c_str(), actual.c_str());
    }
}

std::string Digest(const std::string& input, std::mt19937* random) {
    Md5Digest digest;
    size_t at = 0;
    do {
        size_t piece = random ? (*random)() % 200 : input.size();
        if (piece > input.size() - at) piece = input.size() - at;
        std::unique_ptr<unsigned char[]> exact(new unsigned char[piece ? piece : 1]);
        std::memcpy(exact.get(), input.data() + at, piece);
        digest.Update(exact.get(), static_cast<long long>(piece));
        at += piece;
    } while (at < input.size());
    return digest.Final() ? digest.HexText() : "";
}

}  // namespace

int main() {
    const struct {
        const char* input;
        const char* hex;
    } suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : suite)
        Check(std::string("suite \"") + c.input + "\"", c.hex, Digest(c.input, nullptr));
    Check("a million a", "7707D6AE4E027C70EEA2A935C2296F21", Digest(std::string(1000000, 'a'), nullptr));

    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        std::string input(random() % 3000, '\0');
        for (char& byte : input) byte = static_cast<char>(random());
        Check("random split, round " + std::to_string(round), Digest(input, nullptr), Digest(input, &random));
    }
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
