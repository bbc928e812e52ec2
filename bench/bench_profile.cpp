// Microseconds per ReadString and WriteString on a typical 1 KB profile and on a 1 MB one, one
// lookup in the largest file the service takes with lone-CR line breaks (old Mac programs), and the
// peak memory of one write to the largest file (16 MB of blank lines, the worst case for a line
// scan), against the file's size.
#include "settings/inifile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    platform::profile::Service service;
    settings::TIniFile ini(service, fixture(std::size_t(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.ReadString("Last", "Key", ""));
}

void WriteString(benchmark::State& state) {
    platform::profile::Service service;
    settings::TIniFile ini(service, fixture(std::size_t(state.range(0))));
    int i = 0;
    for (auto _ : state)
        ini.WriteString("Main", "DoSale", (++i % 2) ? "1" : "0");
}

// The text rules alone (no file system): the last entry of a 16 MiB file whose lines end in CR.
void LookupCrOnly16MiB(benchmark::State& state) {
    std::string content = "[Other]\r";
    while (content.size() < platform::profile::MaxFileSize - 64)
        content += "Name=Some point-of-sale setting\r";
    content += "[Main]\rDoSale=1\r";
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::profile::lookup(content, "Main", "DoSale"));
    state.counters["file_MB"] = double(content.size()) / (1024 * 1024);
}

// Peak resident kilobytes of a child process that runs `body`.
long childPeakKb(void (*body)(const std::string&), const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body(path);
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

void WriteMemory(benchmark::State& state) {
    const std::string path = fixture(1024);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "[Main]\nDoSale=1\n"
        << std::string(16 * 1024 * 1024 - 64, '\n');
    const double fileMb = double(std::filesystem::file_size(path)) / (1024 * 1024);
    long idle = 0, writing = 0;
    for (auto _ : state) {
        idle = childPeakKb([](const std::string&) {}, path);
        writing = childPeakKb(
            [](const std::string& p) {
                platform::profile::Service service;
                settings::TIniFile(service, p).WriteString("Main", "DoSale", "0");
            },
            path);
    }
    const double extraMb = double(writing - idle) / 1024;
    state.counters["file_MB"] = fileMb;
    state.counters["write_extra_MB"] = extraMb;
    state.counters["times_file_size"] = extraMb / fileMb;
}

BENCHMARK(ReadString)->Arg(1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteString)->Arg(1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookupCrOnly16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
