// Installing a plain zip that holds a 256 MiB mod package (staging and commit), against `unzip -o`
// of the same archive in the same run. Reported: the time ratio (bar 2.0) and the growth of the
// peak resident memory while installing (bar 32 MiB).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/mods.h"
#include "zoviui/src/screens/mod_installation.h"

namespace {

namespace fs = std::filesystem;

// Peak resident memory of this process in KiB (VmHWM).
long peak_rss_kib() {
    // The status line reads like "VmHWM:   51200 kB": the 6 skips the label's six characters, and
    // strtol passes over the blanks and stops at the unit, giving 51200.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Starts the peak over from the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Wall time of a shell command, the shell's own start included. A non-zero exit gives -1, which
// the callers' "> 0" test turns into a ratio of -1.
double seconds_of(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Fixture {
    fs::path root = fs::temp_directory_path() / "zovi-mod-install-benchmark";
    // Built from root, so root has to stay declared before it.
    fs::path archive = root / "big.zip";

    Fixture() {
        fs::remove_all(root);
        fs::create_directories(root / "src");
        // The package's payload: 256 MiB of text that deflates about 3:1, written by python3 so that
        // this process never holds it.
        const std::string make =
            "import random\nr=random.Random(1)\nwords=[bytes(r.choice(b'abcdefghij') for _ in range(r.randint(2,9)))+b' ' "
            "for _ in range(4096)]\nwith open('data.bin','wb') as f:\n  left=256<<20\n  while left>0:\n"
            "    chunk=b''.join(r.choice(words) for _ in range(20000))[:left]\n    f.write(chunk)\n    left-=len(chunk)\n";
        std::ofstream(root / "src" / "make.py") << make;
        std::ofstream(root / "src" / "mod.json")
            << R"({"game_id": "vornak2", "id": "big", "display_name": "Big", "version": "1.0.0", "authors": ["B"], "minimum_zovi_version": "0.1.0"})";
        const std::string src = (root / "src").string();
        // The inner package is stored (-0) and only the outer zip deflates, so the payload is
        // compressed once and unzip and the installer both have that one layer to inflate. The
        // chain stops at the first step that fails.
        if (std::system(("cd '" + src + "' && python3 make.py && zip -q -0 Big.zvk mod.json data.bin && zip -q '" +
                         archive.string() + "' Big.zvk && rm data.bin Big.zvk")
                            .c_str()) != 0)
            std::fprintf(stderr, "fixture failed\n");
        zovi::mods::get_mod_context().register_game("vornak2");
    }
    ~Fixture() { fs::remove_all(root); }
};

// Times unzip and then the installer on the same archive, one after the other, and reports both
// with their ratio.
void BM_InstallZipWithA256MiBPackage(benchmark::State& state) {
    // Static, so the large archive is made once, before the timed loop, even if the library calls
    // this function again.
    static Fixture fixture;
    double install_seconds = 0, unzip_seconds = 0, growth_mib = 0;
    for (auto _ : state) {
        const fs::path unzipped = fixture.root / "unzipped", mods = fixture.root / "mods";
        // Both targets start out empty, so neither side spends time replacing files of an earlier
        // pass.
        fs::remove_all(unzipped);
        fs::remove_all(mods);
        fs::create_directories(mods);
        unzip_seconds = seconds_of("unzip -q -o '" + fixture.archive.string() + "' -d '" + unzipped.string() + "'");

        // Reset right before the install: a higher peak from earlier work would otherwise hide the
        // growth. After it the peak equals the current size, which makes "before" the baseline.
        reset_peak_rss();
        const long before = peak_rss_kib();
        const auto start = std::chrono::steady_clock::now();
        zoviui::ModInstallation installation;
        zoviui::begin_mod_installation({fixture.archive}, installation, mods);
        std::vector<std::string> errors;
        zoviui::finish_mod_installation(installation, errors);
        install_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        growth_mib = static_cast<double>(peak_rss_kib() - before) / 1024.0;
        // An install that failed or came out short would look fast, so its figures count only when
        // one mod arrived and the package is as long as the one unzip wrote.
        if (!installation.errors.empty() || !errors.empty() || installation.mods.size() != 1 ||
            fs::file_size(mods / "Big.zvk") != fs::file_size(unzipped / "Big.zvk"))
            state.SkipWithError("the installation failed");
    }
    state.counters["install_s"] = install_seconds;
    state.counters["unzip_s"] = unzip_seconds;
    state.counters["ratio_vs_unzip"] = unzip_seconds > 0 ? install_seconds / unzip_seconds : -1;
    state.counters["peak_rss_growth_MiB"] = growth_mib;
    std::printf("install %.2f s, unzip -o %.2f s: ratio %.2f (bar 2.0); peak resident growth %.1f MiB (bar 32)\n",
                install_seconds, unzip_seconds, unzip_seconds > 0 ? install_seconds / unzip_seconds : -1.0, growth_mib);
}
// One pass is enough for a payload this large. The library's own time also covers unzip and the
// clean-up, so the figures to read are the counters.
BENCHMARK(BM_InstallZipWithA256MiBPackage)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
