// Microseconds per ReadString and WriteString on a typical 1 KB profile and on a 1 MB one.
#include "settings/inifile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string makeProfile(std::size_t size) {
    std::string s = "[Main]\nDoCall=0\nDoSale=0\nDoError=0\nEndprogram=0\n";
    for (const char* section : {"Call", "Sale", "Error"})
        s += std::string("[") + section + "]\nOne=1000\nTwo=2000\nThree=500\n";
    for (int i = 0; s.size() < size; ++i)
        s += "[Other" + std::to_string(i) +
             "]\nName=Some point-of-sale setting\nValue=" + std::to_string(i) + "\n";
    s += "[Last]\nKey=found\n";
    return s;
}

std::string fixture(std::size_t size) {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tillora-bench-XXXXXX");
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    const auto path = dir / ("p" + std::to_string(size) + ".ini");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << makeProfile(size);
    return path.string();
}

void ReadString(benchmark::State& state) {
    settings::TIniFile ini(fixture(std::size_t(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.ReadString("Last", "Key", ""));
}

void WriteString(benchmark::State& state) {
    settings::TIniFile ini(fixture(std::size_t(state.range(0))));
    int i = 0;
    for (auto _ : state)
        ini.WriteString("Main", "DoSale", (++i % 2) ? "1" : "0");
}

BENCHMARK(ReadString)->Arg(1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteString)->Arg(1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
